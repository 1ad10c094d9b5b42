#include "export/export.h"
#include "util/platform.h"

int main(int argc, char **argv)
{
    claim_standard_descriptors();
    ignore_file_size_limit();
    return run_export(argc, argv);
}
