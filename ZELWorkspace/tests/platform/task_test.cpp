/*
 * Checks coroutine tasks that run on the GLib main context: how values and exceptions travel
 * through awaits, when work starts, and when frames are freed. Small coroutines do the work,
 * sleeping, throwing, counting their runs or parking a Completion. Each test drives them in one of
 * two ways: runSync hands the outcome back to the test, while spawn lets a task go on alone until
 * the test turns the main loop. Counters, step lists and shared_ptr use counts that live in the
 * test show what ran and what was freed, so they must outlive the tasks that point to them.
 */
#include "platform/main_context.h"
#include "platform/task.h"
#include "tests/support/main_loop.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::runMainLoopFor;
using test::runMainLoopUntil;
using test::runSync;

// A libsoup-style asynchronous call: answers from a GLib timeout, as the HTTP transport's callback would.
struct TimerAnswer {
    int value = 0;
    bool fails = false;
};

Task<int> asyncCall(TimerAnswer answer, std::chrono::milliseconds after) {
    // Capturing by reference works here because the parameters live in the coroutine's frame,
    // which stays in place while the call is being started. What the timer needs later is moved or
    // copied into Call.
    co_return co_await callbackAwaitable<int>([&](Completion<int> done) {
        struct Call {
            Completion<int> done;
            TimerAnswer answer;
        };
        // The source owns the Call through its destroy notify, so the Call is deleted once,
        // whether the timer fires or is removed earlier.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
            [](gpointer data) -> gboolean {
                // Answering can resume the waiting coroutine inside this callback. The Call stays
                // valid meanwhile, since GLib runs the destroy notify only after the callback has
                // returned.
                auto& call = *static_cast<Call*>(data);
                if (call.answer.fails)
                    call.done.fail(GLibError(G_IO_ERROR, G_IO_ERROR_FAILED, "the call failed"));
                else
                    call.done.succeed(call.answer.value);
                return G_SOURCE_REMOVE;
            },
            new Call{std::move(done), answer}, [](gpointer data) { delete static_cast<Call*>(data); });
    });
}

// The message is taken by value so that the frame owns it across the sleep.
Task<int> sleepThenThrow(std::string message) {
    co_await sleepFor(1ms);
    throw std::runtime_error(message);
}

Task<int> addOne(Task<int> inner) {
    const int value = co_await std::move(inner);  // no catch: the error passes through this level
    co_return value + 1;
}

TEST(Task, ValuesAndExceptionsPassThroughNestedAwaits) {
    // The timer answers 40 and each of the two levels adds one: 40, 41, 42.
    EXPECT_EQ(runSync(addOne(addOne(asyncCall({.value = 40}, 1ms)))), 42);

    auto outer = [](Task<int> chain) -> Task<std::string> {
        try {
            co_await std::move(chain);
            co_return "no error";
        } catch (const std::runtime_error& error) {
            co_return error.what();
        }
    };
    EXPECT_EQ(runSync(outer(addOne(addOne(sleepThenThrow("deep failure"))))), "deep failure");

    try {
        // The GLibError is made in a timer callback, yet it must arrive here with its domain and
        // code intact, not just its text.
        runSync(addOne(asyncCall({.fails = true}, 1ms)));
        ADD_FAILURE() << "the failure was lost";
    } catch (const GLibError& error) {
        EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_FAILED));
        EXPECT_STREQ(error.what(), "the call failed");
    }
}

Task<void> recordRun(bool* ran) {
    *ran = true;
    // This statement is what makes the function a coroutine; without it the body would run at the
    // call and return no Task.
    co_return;
}

Task<void> holdParameter(std::shared_ptr<int>) { co_return; }

TEST(Task, IsLazyAndFreesAFrameThatNeverStarted) {
    bool ran = false;
    Task<void> task = recordRun(&ran);
    EXPECT_FALSE(ran);
    runSync(std::move(task));
    EXPECT_TRUE(ran);

    // The frame of a task that never started owns its copied parameters and frees them with itself.
    auto parameter = std::make_shared<int>(0);
    {
        Task<void> neverStarted = holdParameter(parameter);
        // One reference is the test's, the other is the frame's copy, which exists even though the
        // parameter has no name and the body has not run.
        EXPECT_EQ(parameter.use_count(), 2);
    }
    EXPECT_EQ(parameter.use_count(), 1);
}

Task<int> immediately(int value) { co_return value; }

Task<long> sumInALoop(int count) {
    long sum = 0;
    for (int i = 0; i < count; ++i) sum += co_await immediately(1);
    co_return sum;
}

// Every level waits for the one below, so nest(200000) holds 200001 frames at its deepest point.
// Each adds one on the way back: nest(3) gives 1 + 1 + 1 + 0 = 3.
Task<int> nest(int depth) {
    if (depth == 0) co_return 0;
    co_return 1 + co_await nest(depth - 1);
}

TEST(Task, LongChainsRunInConstantStack) {
    // Without symmetric transfer each synchronously finished await would add stack frames until overflow.
    EXPECT_EQ(runSync(sumInALoop(2'000'000)), 2'000'000);
    EXPECT_EQ(runSync(nest(200'000)), 200'000);
}

Task<void> stepThroughSleep(std::vector<std::string>* steps) {
    steps->push_back("started");
    co_await sleepFor(5ms);
    steps->push_back("resumed");
}

Task<void> throwAfterSleep() {
    co_await sleepFor(1ms);
    // The line break in the message is deliberate: the expected log has a space there, so one
    // error takes one line.
    throw std::runtime_error("broken\nhandler");
}

TEST(Spawn, StartsAtOnceAndKeepsEscapingErrorsFromTheMainLoop) {
    std::vector<std::string> steps;
    spawn(stepThroughSleep(&steps));
    EXPECT_EQ(steps, std::vector<std::string>{"started"});
    EXPECT_TRUE(runMainLoopUntil([&] { return steps.size() == 2; }, 2s));

    testing::internal::CaptureStderr();
    spawn(throwAfterSleep());
    spawn([]() -> Task<void> {
        // An int is not a std::exception and has no text to report, hence "unknown error" in the
        // log. The co_return after it is never reached but makes the lambda a coroutine.
        throw 7;
        co_return;
    }());
    runMainLoopFor(20ms);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ZEL task failed: unknown error\nZEL task failed: broken handler\n");  // the second threw at once
}

TEST(Spawn, FreesTheFrameWhenTheTaskEnds) {
    // The frame's copy of the parameter goes only when the frame itself is freed.
    auto task = [](std::shared_ptr<int> held) -> Task<void> {
        co_await sleepFor(1ms);
        // The count is raised through the pointer, so the test can see that the body has resumed.
        // The frame must then be gone by the time the loop returns, which the last use count
        // checks.
        ++*held;
    };
    auto parameter = std::make_shared<int>(0);
    spawn(task(parameter));
    EXPECT_EQ(parameter.use_count(), 2);
    EXPECT_TRUE(runMainLoopUntil([&] { return *parameter == 1; }, 2s));
    EXPECT_EQ(parameter.use_count(), 1);
}

// An object that starts work on the main context and may be gone when the work resumes.
class Owner : public std::enable_shared_from_this<Owner> {
public:
    Owner(int* alive, int* handled) : alive_(alive), handled_(handled) { ++*alive_; }
    ~Owner() { --*alive_; }

    // weak_from_this gives a usable pointer only when a shared_ptr already owns the object, so
    // start cannot be called from the constructor.
    void start(int* ended) { spawn(waitThenHandle(weak_from_this(), alive_, ended)); }

private:
    // Being static, the coroutine has no this in its frame. The counters are passed as separate
    // pointers because they must stay reachable after the owner is gone.
    static Task<void> waitThenHandle(std::weak_ptr<Owner> weak, int* alive, int* ended) {
        co_await sleepFor(5ms);
        // Counted before the lock, so the test can wait for both tasks, including the one whose
        // owner is dead.
        ++*ended;
        auto self = weak.lock();
        if (!self) co_return;  // the owner has moved on
        EXPECT_EQ(*alive, 1);
        ++*self->handled_;
    }

    int* alive_;
    int* handled_;
};

TEST(Spawn, TaskDoesNotTouchAnOwnerDestroyedWhileItWaits) {
    int alive = 0, handled = 0, ended = 0;
    auto kept = std::make_shared<Owner>(&alive, &handled);
    auto dropped = std::make_shared<Owner>(&alive, &handled);
    kept->start(&ended);
    dropped->start(&ended);
    // The waiting task holds only a weak_ptr, so this destroys the owner at once.
    dropped.reset();
    EXPECT_EQ(alive, 1);
    EXPECT_TRUE(runMainLoopUntil([&] { return ended == 2; }, 2s));
    EXPECT_EQ(handled, 1);  // only the living owner was handled
}

Task<int> countedWork(int* runs, bool fails) {
    ++*runs;
    co_await sleepFor(5ms);
    if (fails) throw std::runtime_error("renewal refused");
    co_return 17;
}

// Either outcome becomes text, so success and failure can be compared in one list. The SharedTask
// is taken by value: copies share one run of the work, and the frame's copy lasts through the
// wait.
Task<std::string> awaitShared(SharedTask<int> shared) {
    try {
        co_return std::to_string(co_await shared);
    } catch (const std::runtime_error& error) {
        co_return std::string("error: ") + error.what();
    }
}

TEST(SharedTask, EveryAwaiterGetsTheSameOutcome) {
    struct Case {
        bool fails;
        std::string expected;
    };
    for (const Case& c : {Case{false, "17"}, Case{true, "error: renewal refused"}}) {
        SCOPED_TRACE(c.expected);
        int runs = 0;
        SharedTask<int> shared(countedWork(&runs, c.fails));
        EXPECT_EQ(runs, 0);  // lazy

        std::vector<std::string> results;
        auto collect = [](SharedTask<int> s, std::vector<std::string>* out) -> Task<void> {
            out->push_back(co_await awaitShared(std::move(s)));
        };
        for (int i = 0; i < 3; ++i) spawn(collect(shared, &results));
        // The first awaiter starts the work and the other two join it while it sleeps.
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(shared.done());
        EXPECT_TRUE(runMainLoopUntil([&] { return shared.done(); }, 2s));
        EXPECT_EQ(results, std::vector<std::string>(3, c.expected));

        // A late awaiter gets the stored outcome at once, without running the work again.
        spawn(collect(shared, &results));
        // The main loop has not turned since the spawn, so the stored outcome must come without
        // suspending for it.
        EXPECT_EQ(results.size(), 4u);
        EXPECT_EQ(results.back(), c.expected);
        EXPECT_EQ(runs, 1);
    }
}

TEST(SharedTask, WorkThatNeverSuspendsAndVoidResults) {
    int runs = 0;
    auto work = [](int* runs) -> Task<void> {
        ++*runs;
        co_return;
    };
    SharedTask<void> shared(work(&runs));
    runSync([](SharedTask<void> s) -> Task<void> {
        co_await s;
        co_await s;
    }(shared));
    EXPECT_TRUE(shared.done());
    EXPECT_EQ(runs, 1);
}

// Parks the Completion with the test, which then decides when the work ends, with no timer
// involved.
Task<int> parkedWork(std::optional<Completion<int>>* parked) {
    co_return co_await callbackAwaitable<int>([&](Completion<int> done) { parked->emplace(std::move(done)); });
}

TEST(SharedTask, AWaiterDestroyedWhileWaitingIsNotResumed) {
    std::optional<Completion<int>> parked;
    SharedTask<int> shared(parkedWork(&parked));
    // This waiter gives up (its frame is destroyed) before the work ends.
    EXPECT_THROW(runSync(awaitShared(shared), 1ms), std::runtime_error);
    std::vector<std::string> results;
    spawn([](SharedTask<int> s, std::vector<std::string>* out) -> Task<void> {
        out->push_back(co_await awaitShared(std::move(s)));
    }(shared, &results));
    ASSERT_TRUE(parked.has_value());
    // Answering resumes the work and then the remaining waiter before it returns, so the checks
    // below need no main loop.
    parked->succeed(17);
    EXPECT_TRUE(shared.done());
    EXPECT_EQ(results, std::vector<std::string>{"17"});
}

TEST(CallbackAwaitable, AnswersBeforeStartReturnsOrFromStartsError) {
    auto answeredAtOnce = []() -> Task<int> {
        co_return co_await callbackAwaitable<int>([](Completion<int> done) { done.succeed(5); });
    };
    EXPECT_EQ(runSync(answeredAtOnce()), 5);

    auto startThrows = []() -> Task<int> {
        // The Completion is also dropped unanswered as the lambda unwinds, yet the awaiter must
        // get the start's own error and not CompletionAbandoned.
        co_return co_await callbackAwaitable<int>(
            [](Completion<int>) { throw std::invalid_argument("no request"); });
    };
    EXPECT_THROW(runSync(startThrows()), std::invalid_argument);

    // Only the first answer counts.
    auto answeredTwice = []() -> Task<int> {
        co_return co_await callbackAwaitable<int>([](Completion<int> done) {
            done.succeed(1);
            done.succeed(2);
            done.fail(std::runtime_error("late"));
        });
    };
    EXPECT_EQ(runSync(answeredTwice()), 1);
}

TEST(CallbackAwaitable, ACallbackDroppedWithoutAnswerFailsTheTask) {
    // The source is removed before it fires; its destroy notify drops the Completion.
    auto cancelled = []() -> Task<void> {
        co_await callbackAwaitable<void>([](Completion<void> done) {
            // release gives the Completion to the source as a raw pointer, and destroy is the
            // notify that frees it. The timer's own callback never answers.
            const guint id = g_timeout_add_full(
                G_PRIORITY_DEFAULT, 1000, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
                std::move(done).release(), &Completion<void>::destroy);
            // Removal waits for a later turn of the loop, so the task is already suspended when
            // its Completion is dropped. The id travels inside the pointer itself and needs no
            // notify to free it.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer id) -> gboolean {
                    g_source_remove(GPOINTER_TO_UINT(id));
                    return G_SOURCE_REMOVE;
                },
                GUINT_TO_POINTER(id), nullptr);
        });
    };
    EXPECT_THROW(runSync(cancelled()), CompletionAbandoned);
}

TEST(CallbackAwaitable, ATaskDestroyedWhileWaitingIgnoresTheLaterAnswer) {
    std::optional<Completion<int>> parked;
    int resumed = 0;
    auto waits = [](std::optional<Completion<int>>* parked, int* resumed) -> Task<int> {
        const int value =
            co_await callbackAwaitable<int>([&](Completion<int> done) { parked->emplace(std::move(done)); });
        ++*resumed;
        co_return value;
    };
    EXPECT_THROW(runSync(waits(&parked, &resumed), 1ms), std::runtime_error);  // destroys the waiting frame
    ASSERT_TRUE(parked.has_value());
    // Destroying the waiting frame does not count as an answer, so the Completion is still
    // pending. The answer that follows must be accepted without touching the freed frame.
    EXPECT_TRUE(parked->pending());
    parked->succeed(3);
    EXPECT_EQ(resumed, 0);
}

TEST(SleepFor, ResumesAfterTheDelay) {
    const auto start = std::chrono::steady_clock::now();
    runSync(sleepFor(30ms));
    // Only the lower bound is checked, because a busy machine may wake the task later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
}  // namespace zel
