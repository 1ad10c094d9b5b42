// Preloaded into quastorn-export by a test: iconv_open fails with the error
// number that QUASTORN_TEST_ICONV_ERROR names (ENOMEM or EINVAL).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

extern "C" iconv_t iconv_open(const char *, const char *)
{
    const char *error = getenv("QUASTORN_TEST_ICONV_ERROR");
    errno = error != nullptr && strcmp(error, "ENOMEM") == 0 ? ENOMEM : EINVAL;
    return reinterpret_cast<iconv_t>(-1);
}
