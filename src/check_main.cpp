#include "check/check.h"
#include "util/platform.h"

int main(int argc, char **argv)
{
    // A file that reaches the size limit fails its write instead of ending the run.
    ignore_file_size_limit();
    return run_check(argc, argv);
}
