# The stricter warnings the library, the virtual PC and the tools are held
# to, above the -Wall -Wextra every target gets; the tests, examples and
# benchmarks around them keep to the common set. A folder takes them with
# add_compile_options(${MUSICLIB_STRICT_WARNINGS}).
set(MUSICLIB_STRICT_WARNINGS -Wshadow -Wconversion -Wsign-conversion -Wpedantic)
