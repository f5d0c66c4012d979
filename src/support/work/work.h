// The work one scan may do, and the caller's way to stop it.
//
// Matchers charge steps of about a nanosecond each: a state of a word-sized
// automaton advanced over one path byte, or a sixteenth of a state of the
// large one; a rule tried on a path; compiling a rule, by its length. The
// budget is a fixed number of steps per scan, far above what any real
// repository needs and low enough that a hostile one ends in about a second.
// Once it is spent, matching stops and the caller reports a partial result.
//
// Cancellation is a plain callable, polled after about a millisecond of
// work; when it answers true the scan unwinds by throwing `Cancelled`, which
// only the binding catches.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct Cancelled {};

class Work {
public:
    using CancelCheck = std::function<bool()>;

    // About a second of matching; our largest real-repository tests use a
    // few percent of it, the 100,000-rule ignore file about half.
    static constexpr uint64_t kMatchSteps = uint64_t{3} << 28;
    // Steps of work between two polls of the cancellation check.
    static constexpr uint64_t kPollInterval = uint64_t{1} << 18;

    explicit Work(CancelCheck cancelled = {}, uint64_t match_steps = kMatchSteps)
        : cancelled_(std::move(cancelled)), left_(match_steps), limit_(match_steps) {}
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    // Matching steps still available.
    uint64_t left() const { return left_; }
    uint64_t limit() const { return limit_; }
    bool spent() const { return spent_; }

    // Takes `steps` from the budget; the step that would overdraw it spends
    // it for good. True while the budget held.
    bool charge(uint64_t steps) {
        if (steps > left_) {
            left_ = 0;
            spent_ = true;
        } else {
            left_ -= steps;
        }
        tick(steps);
        return !spent_;
    }

    // What spent the budget: the file (or "." for the caller's own
    // input) and a description such as "the ignore rules of .gitignore".
    struct Culprit {
        std::string path;
        std::string what;
    };
    // Names the culprit once the budget is spent; the first one named wins.
    void blame(std::string_view path, std::string_view what) {
        if (spent_ && !culprit_) culprit_ = Culprit{std::string(path), std::string(what)};
    }
    const std::optional<Culprit>& culprit() const { return culprit_; }

    // Counts work that is not matching (an entry listed, a file read) and
    // polls the cancellation check when enough has gathered.
    void tick(uint64_t weight = 1) {
        since_poll_ += weight;
        if (since_poll_ >= kPollInterval) poll();
    }

    // Asks the cancellation check now; throws Cancelled when it says stop.
    void poll() {
        since_poll_ = 0;
        if (cancelled_ && cancelled_()) throw Cancelled{};
    }

private:
    CancelCheck cancelled_;
    uint64_t left_;
    uint64_t limit_;
    uint64_t since_poll_ = 0;
    bool spent_ = false;
    std::optional<Culprit> culprit_;
};

}  // namespace tolvane
