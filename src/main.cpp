/*
 * Claims the standard descriptors before the program runs, then finishes with its result.
 */
#include "cli/cli.h"
#include "util/platform.h"

int main(int argc, char **argv)
{
    claim_standard_descriptors();
    finish(run_program(argc, argv));
}
