// Writes a large synthetic message base for the benchmarks:
//
//   make_bench_base [options] BASE
//
// writes BASE.IDX and BASE.BBS.  Records and BBS bytes are streamed to the
// two files as they are made, so a base of a gigabyte needs no more memory
// than the few megabytes of text and binary pools that every message is cut
// from.  The same options and seed always give the same bytes.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base_builder.h"

namespace {

// Parses the options, fills two pools of pseudo-random bytes, then makes the messages one by one:
// length and attachment are settled first, then the record goes to the index and the body, cut
// from the pools, to the BBS file. A running 64-bit offset ties the two files together, since each
// record stores where its body starts. One generator serves pools, sizes, dates and picks in turn,
// so adding, dropping or reordering a single draw changes the bytes that follow. Errors leave
// through fail(), which exits with status 2.
const char usage[] =
    "usage: make_bench_base [options] BASE\n"
    "  -r, --records N        number of messages, 1 to 32767 (default 32767)\n"
    "  -m, --text-mean BYTES  mean text length (default 8192)\n"
    "  -x, --text-max BYTES   longest text (default 16 times the mean, at least 1)\n"
    "  -d, --text-dist KIND   fixed, uniform (0 to twice the mean) or\n"
    "                         exponential (the default), all cut at the longest text\n"
    "  -a, --binary-share S   share of messages with binary data: a fraction from 0\n"
    "                         to 1, or a count with a leading '=' such as =2000;\n"
    "                         spread evenly over the base (default 0)\n"
    "  -b, --binary-size BYTES  length of each attachment (default 65536)\n"
    "  -s, --seed N           seed of the pseudo-random choices (default 1)\n"
    "  -1, --one-line         texts without line ends: the pool's lines run on\n"
    "  -k, --kanji            texts of random kanji in lines of 40, in place of ten\n"
    "                         lines over and over: nearly every triple is new\n"
    "Sizes take a suffix K or M (units of 1024 and 1048576 bytes).\n";

// Bytes of the text pool that every message text is cut from, and of the binary pool.
const size_t text_pool_size = 4u << 20;
// A multiple of 8, so that make_binary_pool, which fills eight bytes at a time, reaches the last
// byte.
const size_t binary_pool_size = 4u << 20;
// Buffer of each output file.
const size_t file_buffer_size = 1u << 20;

// Small fast generator (splitmix64): good enough for sizes and picks.
struct Random {
    uint64_t state;
    uint64_t next()
    {
        // The state steps by a fixed odd constant and wraps modulo 2^64, so any seed works, 0
        // included; the lines below only mix a copy of it.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number from 0 to bound - 1.
    uint64_t below(uint64_t bound) { return bound == 0 ? 0 : next() % bound; }
    // A number in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

enum class Distribution { fixed, uniform, exponential };

// Settings as parse_options returns them. While it runs, text_max 0 and binary_count -1 mean "not
// given"; by its end both hold the values to use, so later code needs no test for them.
struct Options {
    long records = 32767;
    uint64_t text_mean = 8192;
    uint64_t text_max = 0;  // 0: sixteen times the mean
    Distribution distribution = Distribution::exponential;
    double binary_share = 0;
    long binary_count = -1;  // set by the =N form of --binary-share
    uint64_t binary_size = 65536;
    uint64_t seed = 1;
    bool one_line = false;
    bool kanji = false;
    const char *base = nullptr;
};

// The format must hold one %s and no other conversion, as value is the only argument passed. It
// never returns, so callers go on without an error path.
[[noreturn]] void fail(const char *format, const char *value)
{
    fprintf(stderr, "make_bench_base: ");
    fprintf(stderr, format, value);
    fprintf(stderr, "\n");
    exit(2);
}

// Reads a decimal number with an optional K or M. "4M" gives 4 * 1048576 = 4194304. The result
// always fits in 32 bits, which the record fields for lengths and sizes need.
uint64_t parse_size(const char *text)
{
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char *end;
    unsigned long long value = strtoull(text, &end, 10);
    uint64_t unit = 1;
    if (*end == 'K' || *end == 'k')
        unit = 1024, end++;
    else if (*end == 'M' || *end == 'm')
        unit = 1048576, end++;
    // The limit is divided by the unit so that the product is never formed before it is known to
    // fit: with M the largest number allowed is 4095. The test for '-' is needed because strtoull
    // accepts a minus sign and wraps the value around.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > UINT32_MAX / unit)
        fail("invalid size: %s", text);
    return value * unit;
}

Options parse_options(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option. Each branch may therefore call it only once.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                fail("%s needs a value", argv[i]);
            return argv[++i];
        };
        if (word == "-r" || word == "--records") {
            const char *v = value();
            char *end;
            o.records = strtol(v, &end, 10);
            // An empty argument needs no test of its own: strtol gives 0 for it, which is below 1.
            // The upper limit is the largest signed 16-bit number.
            if (*end != '\0' || o.records < 1 || o.records > 32767)
                fail("invalid record count: %s", v);
        } else if (word == "-m" || word == "--text-mean") {
            o.text_mean = parse_size(value());
        } else if (word == "-x" || word == "--text-max") {
            o.text_max = parse_size(value());
        } else if (word == "-d" || word == "--text-dist") {
            std::string kind = value();
            if (kind == "fixed")
                o.distribution = Distribution::fixed;
            else if (kind == "uniform")
                o.distribution = Distribution::uniform;
            else if (kind == "exponential")
                o.distribution = Distribution::exponential;
            else
                fail("unknown distribution: %s", kind.c_str());
        } else if (word == "-a" || word == "--binary-share") {
            const char *v = value();
            char *end;
            // "=2000" is an exact count, while "0.25" is a share that becomes a count after the
            // loop, when the number of records is known for certain. The count wins if both forms
            // are given.
            if (v[0] == '=') {
                o.binary_count = strtol(v + 1, &end, 10);
                if (end == v + 1 || *end != '\0' || o.binary_count < 0)
                    fail("invalid binary count: %s", v);
            } else {
                o.binary_share = strtod(v, &end);
                // Written as a negated range so that "nan", which strtod accepts, fails too: both
                // comparisons are false for it.
                if (end == v || *end != '\0' || !(o.binary_share >= 0 && o.binary_share <= 1))
                    fail("invalid binary share: %s", v);
            }
        } else if (word == "-b" || word == "--binary-size") {
            o.binary_size = parse_size(value());
        } else if (word == "-s" || word == "--seed") {
            const char *v = value();
            char *end;
            o.seed = strtoull(v, &end, 10);
            if (end == v || *end != '\0')
                fail("invalid seed: %s", v);
        } else if (word == "-1" || word == "--one-line") {
            o.one_line = true;
        } else if (word == "-k" || word == "--kanji") {
            o.kanji = true;
        } else if (word == "-h" || word == "--help") {
            fputs(usage, stdout);
            exit(0);
        } else if (word.size() > 1 && word[0] == '-') {
            fail("unknown option: %s", argv[i]);
        } else if (o.base == nullptr) {
            o.base = argv[i];
        } else {
            fail("more than one base name: %s", argv[i]);
        }
    }
    if (o.base == nullptr) {
        fputs(usage, stderr);
        exit(2);
    }
    // Worked out after the loop because -m may come after -x or be missing. The default mean of
    // 8192 gives 131072. A mean of 0 still gives a limit of 1, and the product is capped at what
    // 32 bits can hold.
    if (o.text_max == 0)
        o.text_max = o.text_mean == 0 ? 1 : (o.text_mean * 16 > UINT32_MAX ? UINT32_MAX : o.text_mean * 16);
    // A share of 0.25 of 32767 records is 8191.75 and rounds to 8192.
    if (o.binary_count < 0)
        o.binary_count = std::lround(o.binary_share * static_cast<double>(o.records));
    // The even spread in main can mark a message at most once, so a larger count could not be met.
    if (o.binary_count > o.records)
        o.binary_count = o.records;
    return o;
}

// Shift-JIS lines with CR LF ends (or none, one_line), repeated until the
// pool is full; the cut of a text may fall inside a double-byte character,
// as it may in a real base whose texts were cut short.
std::string make_text_pool(Random &random, bool one_line, bool kanji)
{
    if (kanji) {
        // Lead bytes 0x89 to 0x9F and trail bytes 0x40 to 0x7E and 0x80 to 0xFC: 4,347 kanji.
        std::string pool;
        pool.reserve(text_pool_size);
        for (size_t n = 1; pool.size() + 2 <= text_pool_size; n++) {
            // There are 63 trail bytes up to 0x7E and 125 from 0x80, together 188. A draw of 62
            // gives 0x7E and 63 gives 0x80, so 0x7F is stepped over. The trail is drawn before the
            // lead, and swapping the two would change the pool for a given seed.
            uint64_t trail = random.below(188);
            pool.push_back(static_cast<char>(0x89 + random.below(23)));
            pool.push_back(static_cast<char>(trail < 63 ? 0x40 + trail : 0x80 + trail - 63));
            // A line is 40 characters or 80 bytes. Everything added is two bytes long, so the pool
            // ends at exactly its full size, and the line end is left out when there is no room
            // for it.
            if (n % 40 == 0 && !one_line && pool.size() + 2 <= text_pool_size)
                pool.append("\r\n");
        }
        return pool;
    }
    static const char *const lines[] = {
        "本日の定例会の議事録をお送りします。",
        "次回の会合は来月の第二土曜日、午後二時からです。",
        "パソコン通信のログを整理していたら懐かしい書き込みが出てきました。",
        "> 前の書き込みの引用です。",
        "Re: その件については私も同じ意見です。",
        "ダウンロードしたツールは問題なく動きました。ありがとうございます。",
        "ASCII text line with numbers 0123456789 and symbols !#$%&()*+,-./",
        "全角と半角ｶﾀｶﾅが混ざった行です。",
        "",
        "以上、よろしくお願いします。",
    };
    std::vector<std::string> encoded;
    for (const char *line : lines)
        encoded.push_back(sjis(line) + (one_line ? "" : "\r\n"));
    std::string pool;
    pool.reserve(text_pool_size);
    while (pool.size() < text_pool_size) {
        const std::string &line = encoded[random.below(encoded.size())];
        // The last line is cut to the room left, so the pool has exactly text_pool_size bytes and
        // never has to grow.
        pool.append(line, 0, std::min(line.size(), text_pool_size - pool.size()));
    }
    return pool;
}

std::string make_binary_pool(Random &random)
{
    std::string pool(binary_pool_size, '\0');
    for (size_t i = 0; i + 8 <= pool.size(); i += 8) {
        uint64_t v = random.next();
        memcpy(&pool[i], &v, 8);
    }
    return pool;
}

// Draws the length of one text. The fixed kind uses no random number, so changing the distribution
// also shifts the later draws.
uint64_t text_length(const Options &o, Random &random)
{
    double length;
    switch (o.distribution) {
    case Distribution::fixed:
        length = static_cast<double>(o.text_mean);
        break;
    case Distribution::uniform:
        length = random.unit() * 2.0 * static_cast<double>(o.text_mean);
        break;
    case Distribution::exponential:
    default:
        // Inverse of the exponential distribution: a draw of 0.5 with mean 8192 gives 0.693 *
        // 8192, about 5678 bytes. unit() stays below 1, so the logarithm never gets 0.
        length = -std::log(1.0 - random.unit()) * static_cast<double>(o.text_mean);
        break;
    }
    uint64_t bytes = static_cast<uint64_t>(length);
    // Needed mostly for the exponential kind, whose draws can reach more than 36 times the mean.
    return bytes > o.text_max ? o.text_max : bytes;
}

// Writes length bytes cut from the pool, starting at a random place and wrapping around.
bool write_from_pool(FILE *file, const std::string &pool, uint64_t length, Random &random)
{
    // This draw is made even for a length of 0, so an empty text uses up one random number as
    // well.
    size_t at = static_cast<size_t>(random.below(pool.size()));
    while (length > 0) {
        size_t piece = pool.size() - at;
        if (piece > length)
            piece = static_cast<size_t>(length);
        if (fwrite(pool.data() + at, 1, piece, file) != piece)
            return false;
        length -= piece;
        // Later pieces start at the front of the pool. With 304 bytes left there, a length of 1000
        // is written as 304 and then 696; lengths beyond the pool's size repeat it.
        at = 0;
    }
    return true;
}

// Opens a file for writing, emptying an existing one. The stream uses the caller's buffer, which
// must outlive it and must not be resized while it is open.
FILE *create(const std::string &path, std::vector<char> &buffer)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        fail("cannot create %s", path.c_str());
    buffer.resize(file_buffer_size);
    // setvbuf has to come before the first write to the stream.
    setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    return file;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o = parse_options(argc, argv);
    Random random{o.seed};
    // The text pool is drawn before the binary pool from the same generator, so -k and -1 can
    // change the attachment bytes as well.
    const std::string text_pool = make_text_pool(random, o.one_line, o.kanji);
    const std::string binary_pool = make_binary_pool(random);

    const std::string titles[] = {sjis("定例会の議事録"), sjis("ツール公開します"), sjis("自己紹介です"),
                                  sjis("質問があります"), sjis("新年のごあいさつ")};
    const std::string handles[] = {sjis("シスオペ"), "NightOwl", "Moonlit", sjis("表計算マニア"), "tty"};

    std::vector<char> idx_buffer, bbs_buffer;
    std::string idx_path = std::string(o.base) + ".IDX";
    std::string bbs_path = std::string(o.base) + ".BBS";
    FILE *idx = create(idx_path, idx_buffer);
    FILE *bbs = create(bbs_path, bbs_buffer);

    uint64_t offset = 0, text_total = 0;
    long binaries = 0;
    uint32_t stamp = 820454400;  // 1996-01-01 00:00:00 UTC
    // The running count is n * count / records in whole numbers. With 3 attachments in 10 records
    // it rises at messages 4, 7 and 10, so exactly 3 are marked. The product stays below 2^31, as
    // neither factor exceeds 32767.
    for (long n = 1; n <= o.records; n++) {
        // Message n has binary data when it raises the even share's running count.
        bool binary = (n * o.binary_count) / o.records > ((n - 1) * o.binary_count) / o.records;
        uint64_t length = text_length(o, random);
        uint64_t size = binary ? o.binary_size : 0;
        // The sum is formed in 64 bits and tested before offset and length are narrowed to the
        // record's 32-bit fields, where a larger value would wrap unnoticed.
        if (offset + length + size > UINT32_MAX)
            fail("the BBS file would pass 4 GiB at message %s; choose smaller sizes",
                 std::to_string(n).c_str());

        // Each message is 60 to 7259 seconds later than the one before, so dates rise strictly.
        // Even 32767 of the longest steps end in 2003, which keeps the year within its byte.
        stamp += 60 + static_cast<uint32_t>(random.below(7200));
        time_t seconds = static_cast<time_t>(stamp);
        struct tm posted;
        gmtime_r(&seconds, &posted);

        RecordFields f;
        f.title = titles[random.below(5)] + " #" + std::to_string(n);
        f.year = static_cast<uint8_t>(posted.tm_year);
        f.month = static_cast<uint8_t>(posted.tm_mon + 1);
        f.day = static_cast<uint8_t>(posted.tm_mday);
        f.weekday = static_cast<uint8_t>(posted.tm_wday);
        f.hour = static_cast<uint8_t>(posted.tm_hour);
        f.minute = static_cast<uint8_t>(posted.tm_min);
        f.second = static_cast<uint8_t>(posted.tm_sec);
        size_t who = static_cast<size_t>(random.below(5));
        char user_id[16];
        snprintf(user_id, sizeof user_id, "USR%05" PRIu64, random.below(100000));
        f.user_id = user_id;
        f.handle = handles[who];
        // About one message in three answers an earlier one, numbered 1 to n - 1. The first has
        // nothing to answer and makes no draw.
        f.reply_to = n > 1 && random.below(3) == 0 ? static_cast<uint16_t>(1 + random.below(static_cast<uint64_t>(n - 1))) : 0;
        f.text_offset = static_cast<uint32_t>(offset);
        f.text_length = static_cast<uint32_t>(length);
        if (binary) {
            char name[32];
            // Seven digits make a name of eight characters plus extension, unique because it
            // carries the message number.
            snprintf(name, sizeof name, "B%07ld.LZH", n);
            f.flags = binary_flag;
            f.binary_size = static_cast<uint32_t>(size);
            f.binary_name = name;
            f.binary_time = stamp;
            f.download_count = static_cast<uint16_t>(random.below(100));
        }

        std::string record = encode_record(f);
        // The body goes out as text and then attachment, without a gap, which is the layout that
        // the offset below counts on.
        if (fwrite(record.data(), 1, record.size(), idx) != record.size() ||
            !write_from_pool(bbs, text_pool, length, random) ||
            (binary && !write_from_pool(bbs, binary_pool, size, random)))
            fail("cannot write %s", o.base);
        offset += length + size;
        text_total += length;
        binaries += binary ? 1 : 0;
    }
    // Buffered bytes may reach the disk only now, so a full disk can show up first in fclose.
    if (fclose(idx) != 0 || fclose(bbs) != 0)
        fail("cannot write %s", o.base);
    printf("%s: %ld records, %" PRIu64 " bytes of text, %ld attachments of %" PRIu64 " bytes, BBS %" PRIu64
           " bytes\n",
           o.base, o.records, text_total, binaries, o.binary_size, offset);
    return 0;
}
