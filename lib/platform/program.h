// The program's entry point. The platform realisation starts the machine
// (memory, program segment prefix with the command tail, devices) and then
// calls program_main; returning from it ends the program with return code 0.
#pragma once

void program_main();
