#include "cli/cli.h"

int main(int argc, char **argv)
{
    finish(run_program(argc, argv));
}
