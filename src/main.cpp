#include "cli/cli.h"

int main(int argc, char **argv)
{
    claim_standard_descriptors();
    finish(run_program(argc, argv));
}
