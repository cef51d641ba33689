// The FM drivers' live expression (fm/fm_expression.h), for the programs
// that fade: calling this (music_fade does) links it in.
#pragma once

void use_live_expression();
