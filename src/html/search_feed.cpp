// The threads that feed the search index: the pages hand over each message's
// fields and converted text as they write it; indexing threads take the
// messages in turn, work out the normal forms of the fields and the lines and
// add the message to the index through an adder of their own, so that the
// index is built beside the pages, not after them.  At the end the last of
// them writes the index's shards while the last pages are written.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "html/site.h"
#include "normalize/normalize.h"

namespace {

// Indexing threads.
const int indexer_count = 4;

// One message on its way to the index, as handed over.
struct SearchItem {
    uint32_t number;
    uint32_t thread;
    std::string title, handle, user_id, date;
    std::string text;
    size_t cost;                    // bytes it counts for in the feed's queue
};

// Returns where the line of text that begins at start ends, without its LF and a CR before it, and
// sets *next to where the next one begins.
size_t line_end(const std::string &text, size_t start, size_t *next)
{
    size_t feed = text.find('\n', start);
    size_t end = feed == std::string::npos ? text.size() : feed;
    *next = end + 1;
    return end > start && text[end - 1] == '\r' ? end - 1 : end;
}

// Normalises the message's fields and each of its lines, one at a time as it adds them, so that a
// long text is not held twice; a NUL counts as a space, as in the database's search form.  False when
// the index fails.
bool index_item(SearchAdder *adder, const SearchItem &item)
{
    std::string normalized[3];
    for (int i = 0; i < 3; i++) {
        const std::string &field = i == 0 ? item.title : i == 1 ? item.handle : item.user_id;
        normalized[i] = normalize_text(field);
        nul_as_space(&normalized[i]);
    }
    SearchFields fields = {item.title.c_str(), item.handle.c_str(),   item.user_id.c_str(),
                           item.date.c_str(),  normalized[0].c_str(), normalized[1].c_str(),
                           normalized[2].c_str(), item.thread,        item.text.size()};
    if (!search_adder_add(adder, item.number, fields))
        return false;
    const std::string &text = item.text;
    std::string line;
    for (size_t start = 0, next; start < text.size(); start = next) {
        size_t end = line_end(text, start, &next);
        line.clear();
        append_normalized_text(text.data() + start, end - start, &line);
        nul_as_space(&line);
        if (!search_adder_line(adder, text.data() + start, end - start, line.data(), line.size()))
            return false;
        // A long line's normal form is let go at once rather than kept for the next.
        if (line.capacity() > (1u << 20))
            std::string().swap(line);
    }
    return true;
}

}  // namespace

struct SearchFeed {
    SearchIndex *index;
    size_t queue_limit;            // bytes of waiting texts before the pages wait for the index
    std::vector<std::thread> indexers;
    std::mutex mutex;
    std::condition_variable to_index;       // a message waits, or the feed is closed
    std::condition_variable room;           // the index has taken a message, or has failed
    std::deque<SearchItem> waiting;         // handed over, not yet taken
    int running = 0;               // indexing threads that have not yet ended
    size_t queued_bytes = 0;
    bool closed = false;
    bool finish = false;           // the index is to be ended once every message is in it
    bool failed = false;           // the index has failed; index->error says why once the threads have ended
    bool (*then)(void *context) = nullptr;   // run once the index is ended, by the thread that ended it
    void *then_context = nullptr;
};

static void run_indexer(SearchFeed *feed, SearchAdder *adder)
{
    std::unique_lock<std::mutex> lock(feed->mutex);
    for (;;) {
        feed->to_index.wait(lock, [feed] { return feed->closed || !feed->waiting.empty(); });
        if (feed->waiting.empty())
            break;
        SearchItem item = std::move(feed->waiting.front());
        feed->waiting.pop_front();
        bool failed = feed->failed;
        lock.unlock();
        bool added = failed || adder == nullptr || index_item(adder, item);
        lock.lock();
        feed->queued_bytes -= item.cost;
        if (!added)
            feed->failed = true;
        // The pages wait for room until half the limit is free, not once for every message.
        if (feed->failed || feed->queued_bytes <= feed->queue_limit / 2)
            feed->room.notify_all();
    }
    // The last thread to end writes the index, once every other adder is done with it.
    if (--feed->running == 0) {
        bool end = feed->finish && !feed->failed;
        lock.unlock();
        bool ended = !end || (search_index_end(feed->index) && (feed->then == nullptr || feed->then(feed->then_context)));
        lock.lock();
        if (!ended)
            feed->failed = true;
        feed->room.notify_all();
    }
}

SearchFeed *search_feed_start(SearchIndex *index, size_t queue_limit)
{
    SearchFeed *feed = new SearchFeed;
    feed->index = index;
    feed->queue_limit = queue_limit;
    std::vector<SearchAdder *> adders;
    for (int i = 0; i < indexer_count; i++) {
        adders.push_back(search_index_adder(index));
        if (adders.back() == nullptr)
            feed->failed = true;
    }
    feed->running = indexer_count;
    for (SearchAdder *adder : adders)
        feed->indexers.emplace_back(run_indexer, feed, adder);
    return feed;
}

bool search_feed_message(SearchFeed *feed, uint32_t number, uint32_t thread, const char *title, const char *handle,
                         const char *user_id, const std::string &date, std::string *text)
{
    std::unique_lock<std::mutex> lock(feed->mutex);
    if (feed->queued_bytes > feed->queue_limit)
        feed->room.wait(lock, [feed] { return feed->failed || feed->queued_bytes <= feed->queue_limit / 2; });
    if (feed->failed)
        return false;
    SearchItem item;
    // The text, the normal form of a line of it and the fields.
    item.cost = text->size() + 256;
    feed->queued_bytes += item.cost;
    item.number = number;
    item.thread = thread;
    item.title = title;
    item.handle = handle;
    item.user_id = user_id;
    item.date = date;
    item.text = std::move(*text);
    text->clear();
    feed->waiting.push_back(std::move(item));
    // The indexer woken takes the lock at once: it is let go first, so that the indexer need not wait for it.
    lock.unlock();
    feed->to_index.notify_one();
    return true;
}

void search_feed_then(SearchFeed *feed, bool (*then)(void *context), void *context)
{
    std::lock_guard<std::mutex> lock(feed->mutex);
    feed->then = then;
    feed->then_context = context;
}

void search_feed_finish(SearchFeed *feed)
{
    std::lock_guard<std::mutex> lock(feed->mutex);
    feed->closed = true;
    feed->finish = true;
    feed->to_index.notify_all();
}

bool search_feed_stop(SearchFeed *feed)
{
    if (feed == nullptr)
        return true;
    {
        std::lock_guard<std::mutex> lock(feed->mutex);
        feed->closed = true;
        feed->to_index.notify_all();
    }
    for (std::thread &thread : feed->indexers)
        thread.join();
    bool ok = !feed->failed;
    delete feed;
    return ok;
}
