/*
 * Runs posted jobs one by one on a worker thread and hands each follow-up to the main context
 * captured at construction. mutex_ guards jobs_, busy_ and stopping_, and one condition variable
 * serves both the worker and finish, hence notify_all throughout.
 */
#include "platform/background_queue.h"

#include "platform/main_context.h"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace zel {

BackgroundQueue::BackgroundQueue()
    : context_(g_main_context_ref_thread_default()), alive_(std::make_shared<bool>(true)), thread_([this] { run(); }) {}

// Follow-ups may outlive the queue, so they share alive_ and check it before running. The worker
// returns only once jobs_ is empty; the context is released after the join because the worker
// still uses it.
BackgroundQueue::~BackgroundQueue() {
    *alive_ = false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    g_main_context_unref(context_);
}

void BackgroundQueue::post(std::function<void()> job, std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(job), std::move(then)});
    }
    changed_.notify_all();
}

void BackgroundQueue::finish() {
    std::unique_lock lock(mutex_);
    // A running job has already left jobs_, so busy_ must be checked too. Calling this from within
    // a job would wait forever.
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void BackgroundQueue::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, with nothing left to do
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            job.work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ZEL background work: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "ZEL background work failed\n");
        }
        // Follow-ups keep the jobs' order: sources of one priority are dispatched in the order they were attached.
        runOnContext(context_, G_PRIORITY_DEFAULT, [alive = alive_, then = std::move(job.then)] {
            if (!*alive || !then) return;
            try {
                then();
            } catch (...) {
                std::fprintf(stderr, "ZEL background follow-up failed\n");
            }
        });
        // busy_ falls only after the follow-up has been handed over, so finish cannot return
        // before that.
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace zel
