// JSON string escapes of UTF-8 text on its way to the output.
#include "export/json.h"

#include "charset/utf8.h"

void json_escape(Output *out, const char *data, size_t size)
{
    json_string_body(data, size, [out](const char *piece, size_t length) { output_write(out, piece, length); });
}
