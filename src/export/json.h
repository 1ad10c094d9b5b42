// JSON string escapes of UTF-8 text on its way to the output.
#ifndef QUASTORN_EXPORT_JSON_H
#define QUASTORN_EXPORT_JSON_H

#include <cstddef>

#include "util/output.h"

// Appends UTF-8 as the inside of a JSON string: quotes, backslashes and every control character escaped.
void json_escape(Output *out, const char *data, size_t size);

#endif
