// Fuzz target of quastorn-export's converter and writers.  The input is one
// option byte, a 128-byte index record (zeros where the input is shorter)
// and the bytes of a BBS file.  The record goes through both formats; each
// output must be well formed whatever the record holds: one line of valid
// UTF-8 without a raw control character for JSON Lines, an ASCII header and
// no unquoted From line for the mbox.  The converter must give the same
// UTF-8 however its input is cut into chunks.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "export/json.h"
#include "export/writer.h"
#include "fuzz_support.h"

namespace {

ExportSettings settings;
// Shared by the converter check and both writers, so each use opens it anew on its own file.
Output output;
char copy_buffer[copy_buffer_size];

// Returns all that was written to the file through the shared output. The flush must come first,
// or bytes still held in the output would be missing from the result.
std::string read_back(FILE *file)
{
    output_flush(&output);
    std::string bytes;
    rewind(file);
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, n);
    return bytes;
}

void check_utf8(const std::string &text, const char *what)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    while (p < end) {
        size_t n = utf8_sequence(p, end);
        if (n == 0)
            fuzz_failf("%s is no valid UTF-8 at byte %zu", what, static_cast<size_t>(p - (end - text.size())));
        p += n;
    }
}

void check_jsonl(const std::string &line)
{
    check_utf8(line, "the JSON line");
    // The size test comes first because size() - 2 would wrap around on a shorter line.
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "}\n") != 0 || line[0] != '{')
        fuzz_fail("the JSON line is no object ending in a line feed");
    // Stops before the final line feed, the one control character allowed.
    for (size_t i = 0; i + 1 < line.size(); i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F)
            fuzz_failf("raw control character 0x%02x in the JSON line", c);
    }
}

void check_mbox(const std::string &mail)
{
    if (mail.compare(0, 5, "From ") != 0)
        fuzz_fail("the message does not begin with its From line");
    // The first empty line ends the header. In a message without a body it can also be the empty
    // line that must end the message.
    size_t head_end = mail.find("\n\n");
    if (head_end == std::string::npos)
        fuzz_fail("the header never ends");
    for (size_t i = 0; i < head_end; i++)
        if (static_cast<unsigned char>(mail[i]) >= 0x80)
            fuzz_fail("8-bit byte in the header");
    if (mail.size() < 2 || mail.compare(mail.size() - 2, 2, "\n\n") != 0)
        fuzz_fail("the message does not end with an empty line");
    // Searching from head_end still catches a From line that opens the body, since the second line
    // feed of the empty line precedes it. The message's own From line at offset 0 lies before the
    // search.
    if (mail.find("\nFrom ", head_end) != std::string::npos)
        fuzz_fail("an unquoted From line in the body");
    if (mail.find('\r') != std::string::npos)
        fuzz_fail("a CR in the mbox");
}

void append(void *sink, const char *data, size_t size)
{
    static_cast<std::string *>(sink)->append(data, size);
}

// Converts the same bytes whole and in pieces of cut bytes, and compares both the text and the
// count of replacements. A small cut splits multibyte characters between calls, so the converter
// has to carry its state over. The cut must be at least 1, or the loops would never advance.
void check_converter(const uint8_t *data, size_t size, size_t cut)
{
    std::string whole, pieces;
    TextConverter a, b;
    converter_start(&a, false);
    converter_put(&a, reinterpret_cast<const char *>(data), size, append, &whole);
    converter_end(&a, append, &whole);
    converter_start(&b, false);
    // The last piece is shortened to what is left: 10 bytes with a cut of 4 go in as 4, 4 and 2.
    for (size_t i = 0; i < size; i += cut)
        converter_put(&b, reinterpret_cast<const char *>(data) + i, size - i < cut ? size - i : cut, append, &pieces);
    converter_end(&b, append, &pieces);
    if (whole != pieces || a.replaced != b.replaced)
        fuzz_fail("the converter depends on where its input is cut");
    check_utf8(whole, "the converter's output");

    // Escaping JSON inside the converter gives what escaping its output afterwards gives.
    std::string escaped;
    TextConverter c;
    converter_start(&c, true);
    for (size_t i = 0; i < size; i += cut)
        converter_put(&c, reinterpret_cast<const char *>(data) + i, size - i < cut ? size - i : cut, append, &escaped);
    converter_end(&c, append, &escaped);
    FILE *file = tmpfile();
    if (file == nullptr)
        fuzz_fail("no temporary file");
    output_open(&output, fileno(file), "fuzz output");
    json_escape(&output, whole.data(), whole.size());
    if (read_back(file) != escaped)
        fuzz_fail("the converter's JSON escapes differ from json_escape");
    fclose(file);
}

}  // namespace

void fuzz_target_init()
{
    if (!cp932_init())
        fuzz_fail("no CP932 in iconv");
    static char label[] = "FUZZ";
    // The values are positional and must follow the member order of ExportSettings. The offset of
    // 9 * 60 minutes is only a start value, as each run sets its own.
    settings = ExportSettings{find_format_writer("jsonl"), nullptr, deleted_all, 9 * 60, nullptr, nullptr, nullptr,
                              label, label, {}, false, nullptr, progress_never, true, {}, true};
}

void fuzz_target_run(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    uint8_t options = data[0];
    data++;
    size--;
    // A short input leaves the rest of the record zero and the BBS file empty. An input of 131
    // bytes gives one option byte, a full record and 2 bytes of BBS.
    unsigned char record_bytes[index_record_size] = {};
    size_t record_size = size < sizeof record_bytes ? size : sizeof record_bytes;
    memcpy(record_bytes, data, record_size);
    const uint8_t *bbs_bytes = data + record_size;
    size_t bbs_size = size - record_size;

    // The option byte picks a cut from 1 to 7 bytes.
    check_converter(bbs_bytes, bbs_size, 1 + options % 7);

    FILE *bbs = tmpfile();
    FILE *out = tmpfile();
    if (bbs == nullptr || out == nullptr)
        fuzz_fail("no temporary files");
    fwrite(bbs_bytes, 1, bbs_size, bbs);
    // The writers get the bare descriptor, so bytes still in the stdio buffer would be invisible
    // to them.
    fflush(bbs);

    MessageHeader header;
    decode_record(record_bytes, &header);
    // The top bit is the sign and the low seven bits count steps of 11 minutes: 0x83 gives -33.
    // The extremes are 1397 minutes either way, just under a day.
    settings.utc_offset_minutes = (options & 0x80 ? -1 : 1) * (options & 0x7F) * 11;
    ExportRun run = {};
    run.settings = &settings;
    run.out = &output;
    run.bbs = fileno(bbs);
    run.buffer = copy_buffer;
    ExportRecord record;
    // Ranges from 1 to 256, so the record number is never zero.
    uint32_t number = 1u + options;
    // The record is the last of a base of which the export holds every record.
    ThreadTable threads;
    // The table is sized for number records, but only the last one is set. Its reply_to comes
    // straight from the input, so it may be negative or name a record that does not exist.
    thread_table_start(&threads, number);
    thread_table_set(&threads, number, header.reply_to, true);
    thread_table_finish(&threads);
    run.threads = &threads;

    output_open(&output, fileno(out), "fuzz output");
    prepare_record(&record, number, &header);
    find_format_writer("jsonl")->record(&run, &record);
    std::string line = read_back(out);
    check_jsonl(line);
    if (line.find('\n') != line.size() - 1)
        fuzz_fail("the JSON object takes more than one line");

    if (ftruncate(fileno(out), 0) != 0)
        fuzz_fail("cannot empty the output");
    // ftruncate leaves the file position where read_back ended; without the rewind the mbox would
    // start after a gap of NUL bytes.
    rewind(out);
    output_open(&output, fileno(out), "fuzz output");
    // Prepared afresh from the header, so nothing the first writer may have changed in the record
    // carries over into the mbox.
    prepare_record(&record, number, &header);
    find_format_writer("mbox")->record(&run, &record);
    check_mbox(read_back(out));

    fclose(bbs);
    fclose(out);
}
