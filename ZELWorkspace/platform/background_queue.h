#pragma once
// Work taken off the main thread: jobs done one at a time, in the order they were posted, on a thread of their
// own; after each job its follow-up runs on the main context, in the same order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

typedef struct _GMainContext GMainContext;

namespace zel {

class BackgroundQueue {
public:
    // The follow-ups run on the main context that is the thread default where the queue is made.
    BackgroundQueue();
    // Finishes the jobs already posted (so that a change under way is written whole); their follow-ups no longer
    // run.
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    // Runs `job` on the queue's thread after every job posted before it, then `then` on the main context. Neither
    // may throw: a job's exception is written to standard error and its follow-up still runs.
    void post(std::function<void()> job, std::function<void()> then);
    // Waits until every job posted so far has been done (their follow-ups may still be due).
    void finish();

private:
    struct Job {
        std::function<void()> work;
        std::function<void()> then;
    };
    void run();

    GMainContext* context_;
    std::shared_ptr<bool> alive_;  // read and cleared on the main context only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zel
