// A pattern is tokenised once, then compiled to a Thompson automaton whose
// epsilon edges all point forward. Matching simulates the automaton over the
// path, so the cost is bounded by pattern length times path length whatever
// the pattern. Patterns of up to 63 consuming states run on one machine word
// with precomputed closures; larger ones use explicit state lists. Plain
// literals and "*literal" suffixes skip the automaton altogether.
#include "support/glob/glob.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tolvane::glob {

namespace {

// The refusal's text spells the limit out; the two stay the same number.
constexpr bool spells_out(std::string_view text, size_t number) {
    size_t value = 0;
    for (char c : text)
        if (c >= '0' && c <= '9') value = value * 10 + static_cast<size_t>(c - '0');
    return value == number;
}
static_assert(spells_out(kPatternTooLong, kMaxPatternBytes));

using ByteSet = std::array<uint64_t, 4>;

void set_add(ByteSet& s, unsigned char c) { s[c >> 6] |= uint64_t{1} << (c & 63); }
bool set_has(const ByteSet& s, unsigned char c) { return (s[c >> 6] >> (c & 63)) & 1; }

bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
unsigned char fold(unsigned char c) { return is_upper(c) ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// Adds the other case of every ASCII letter already in the set.
void fold_set(ByteSet& s) {
    for (unsigned char c = 'a'; c <= 'z'; ++c) {
        unsigned char u = static_cast<unsigned char>(c - 'a' + 'A');
        if (set_has(s, c) || set_has(s, u)) {
            set_add(s, c);
            set_add(s, u);
        }
    }
}

// POSIX class names with the meaning git's matcher gives them (ASCII only;
// "space" is tab, line feed, carriage return and space).
bool add_named_class(ByteSet& s, std::string_view name) {
    auto add_if = [&](auto pred) {
        for (int c = 0; c < 128; ++c)
            if (pred(c)) set_add(s, static_cast<unsigned char>(c));
    };
    auto alpha = [](int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](int c) { return c >= '0' && c <= '9'; };
    auto space = [](int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto print = [](int c) { return c >= 0x20 && c <= 0x7e; };
    if (name == "alnum") add_if([&](int c) { return alpha(c) || digit(c); });
    else if (name == "alpha") add_if(alpha);
    else if (name == "blank") add_if([](int c) { return c == ' ' || c == '\t'; });
    else if (name == "cntrl") add_if([](int c) { return c < 0x20 || c == 0x7f; });
    else if (name == "digit") add_if(digit);
    else if (name == "graph") add_if([&](int c) { return print(c) && c != ' '; });
    else if (name == "lower") add_if([](int c) { return c >= 'a' && c <= 'z'; });
    else if (name == "print") add_if(print);
    else if (name == "punct") add_if([&](int c) { return print(c) && c != ' ' && !alpha(c) && !digit(c); });
    else if (name == "space") add_if(space);
    else if (name == "upper") add_if([](int c) { return c >= 'A' && c <= 'Z'; });
    else if (name == "xdigit") add_if([&](int c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
    else return false;
    return true;
}

enum class Tok : uint8_t { Lit, Any, Class, Stars, Open, Sep, Close };

struct Token {
    Tok kind;
    unsigned char byte = 0;  // Lit
    bool escaped = false;    // Lit
    uint32_t count = 0;      // Stars: run length; Class: set index
    int32_t group = -1;      // Open, Sep, Close
};

struct Tokens {
    std::vector<Token> toks;
    std::vector<ByteSet> sets;
    std::vector<size_t> open_at, close_at;  // token index per group
};

// Reads a bracket class starting at pattern[i] == '['; returns the index
// after its closing ']' or an error.
std::variant<size_t, std::string> parse_class(std::string_view p, size_t i, const Options& o, ByteSet& out) {
    const std::string unclosed = "unclosed character class";
    size_t n = p.size();
    size_t k = i + 1;
    if (k >= n) return unclosed;
    bool negated = false;
    if (p[k] == '!' || p[k] == '^') {
        negated = true;
        ++k;
    }
    ByteSet set{};
    int prev = -1;  // last single member, for ranges; -1 after a range or a named class
    bool first = true;
    while (true) {
        if (k >= n) return unclosed;
        unsigned char c = static_cast<unsigned char>(p[k]);
        if (c == ']' && !first) break;
        first = false;
        int cur = -1;
        if (c == '\\') {
            if (++k >= n) return unclosed;
            c = static_cast<unsigned char>(p[k]);
            set_add(set, c);
            cur = c;
        } else if (c == '-' && prev >= 0 && k + 1 < n && p[k + 1] != ']') {
            ++k;
            unsigned char hi = static_cast<unsigned char>(p[k]);
            if (hi == '\\') {
                if (++k >= n) return unclosed;
                hi = static_cast<unsigned char>(p[k]);
            }
            for (int x = prev; x <= hi; ++x) set_add(set, static_cast<unsigned char>(x));
        } else if (c == '[' && k + 1 < n && p[k + 1] == ':') {
            size_t start = k + 2, q = start;
            while (q < n && p[q] != ']') ++q;
            if (q >= n) return unclosed;
            if (q == start || p[q - 1] != ':') {
                // No ":]": the "[" is an ordinary member.
                set_add(set, c);
                cur = c;
            } else {
                if (!add_named_class(set, p.substr(start, q - 1 - start)))
                    return "invalid character class name [:" + std::string(p.substr(start, q - 1 - start)) + ":]";
                k = q;
            }
        } else {
            set_add(set, c);
            cur = c;
        }
        prev = cur;
        ++k;
    }
    if (o.case_insensitive) fold_set(set);
    if (negated)
        for (auto& w : set) w = ~w;
    if (o.literal_separator) set[0] &= ~(uint64_t{1} << '/');
    out = set;
    return k + 1;
}

std::variant<Tokens, std::string> tokenize(std::string_view p, const Options& o) {
    Tokens t;
    std::vector<int32_t> open_groups;
    size_t n = p.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '\\') {
            if (i + 1 >= n) return std::string("trailing backslash escapes nothing");
            t.toks.push_back({Tok::Lit, static_cast<unsigned char>(p[i + 1]), true});
            i += 2;
        } else if (c == '?') {
            t.toks.push_back({Tok::Any});
            ++i;
        } else if (c == '*') {
            size_t j = i;
            while (j < n && p[j] == '*') ++j;
            t.toks.push_back({Tok::Stars, 0, false, static_cast<uint32_t>(j - i)});
            i = j;
        } else if (c == '[') {
            ByteSet set;
            auto r = parse_class(p, i, o, set);
            if (auto* e = std::get_if<std::string>(&r)) return std::move(*e);
            t.toks.push_back({Tok::Class, 0, false, static_cast<uint32_t>(t.sets.size())});
            t.sets.push_back(set);
            i = std::get<size_t>(r);
        } else if (o.braces && c == '{') {
            int32_t g = static_cast<int32_t>(t.open_at.size());
            t.open_at.push_back(t.toks.size());
            t.close_at.push_back(0);
            t.toks.push_back({Tok::Open, 0, false, 0, g});
            open_groups.push_back(g);
            ++i;
        } else if (o.braces && c == ',' && !open_groups.empty()) {
            t.toks.push_back({Tok::Sep, 0, false, 0, open_groups.back()});
            ++i;
        } else if (o.braces && c == '}' && !open_groups.empty()) {
            int32_t g = open_groups.back();
            open_groups.pop_back();
            t.close_at[g] = t.toks.size();
            t.toks.push_back({Tok::Close, 0, false, 0, g});
            ++i;
        } else {
            t.toks.push_back({Tok::Lit, c, false});
            ++i;
        }
    }
    if (!open_groups.empty()) return std::string("unclosed brace alternation");
    return t;
}

enum class Kind : uint8_t { Literal, Suffix, Small, Large };

constexpr int kMatchBit = 63;
constexpr uint64_t kMatchState = uint64_t{1} << kMatchBit;

// Steps taken by one match, and where it gives up: one step per automaton
// state advanced over one byte, so a test costs at most pattern length
// times path length and a spent budget stops it part way through.
// A state of the large automaton costs a stack push, a mark and a pop: some
// sixteen times a state of the word-sized one.
constexpr uint64_t kLargeStep = 16;

struct Meter {
    uint64_t used = 1;
    uint64_t limit;
    bool over() const { return used > limit; }
};

struct NState {
    enum Type : uint8_t { Consume, Split, Match } type;
    bool wild = false;
    uint32_t set = 0;  // Consume
    int32_t out = -1;  // Consume
    std::vector<int32_t> outs;  // Split
};

NState split_state() { return NState{NState::Split, false, 0, -1, {}}; }

}  // namespace

struct Glob::Impl {
    std::string pattern;
    Options options;
    Kind kind = Kind::Large;
    std::string literal;  // Literal: the whole text; Suffix: the text after "*"

    // Small: one bit per consuming state, bit 63 for the match state.
    uint64_t start = 0;
    uint64_t wild_mask = 0;
    uint64_t accept_rest = 0;  // states that loop on every byte and may stop: the rest matches whatever it is
    std::vector<uint64_t> follow;
    std::vector<ByteSet> consume_sets;
    // Only "**" lets a run read a whole deep path. A pattern that begins
    // with it is matched from the end of the path, where its fixed part
    // lies; one with "**" further in is matched from both ends at once,
    // each side stopping as soon as it can decide. Either way a deep path
    // is mostly decided by a few components instead of being read whole.
    enum class Direction : uint8_t { Forward, Backward, Both } direction = Direction::Forward;
    uint64_t prefix_any = 0;  // start states that loop on every byte: the part before matches whatever it is
    std::vector<uint64_t> pred;     // pred[b]: states that may precede b (bit 63: the match)
    std::vector<uint64_t> by_byte;  // states that accept each byte

    // Large: the automaton itself; state 0 is the start.
    std::vector<NState> states;
    std::vector<ByteSet> sets;

    bool match(std::string_view path, Meter& m) const;
    bool match_literal(std::string_view path, Meter& m) const;
    bool match_suffix(std::string_view path, Meter& m) const;
    bool match_small(std::string_view path, Meter& m) const;
    bool match_reverse(std::string_view path, Meter& m) const;
    bool match_both(std::string_view path, Meter& m) const;
    // The states after `live` read c.
    uint64_t step(uint64_t live, unsigned char c, Meter& m) const {
        uint64_t next = 0;
        m.used += static_cast<uint64_t>(__builtin_popcountll(live));
        for (; live; live &= live - 1) {
            int b = __builtin_ctzll(live);
            if (set_has(consume_sets[b], c)) next |= follow[b];
        }
        return next;
    }
    // The states that read c on a run into `reach`.
    uint64_t step_back(uint64_t reach, unsigned char c, Meter& m) const {
        uint64_t before = 0;
        m.used += static_cast<uint64_t>(__builtin_popcountll(reach));
        for (uint64_t r = reach; r;) {
            int b = __builtin_ctzll(r);
            r &= r - 1;
            before |= pred[b];
        }
        return before & by_byte[c];
    }
    bool match_large(std::string_view path, Meter& m) const;
};

namespace {

bool bytes_equal(std::string_view a, std::string_view b, bool ci) {
    if (a.size() != b.size()) return false;
    if (!ci) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool at_component_start(std::string_view path, size_t j) { return j == 0 || path[j - 1] == '/'; }

}  // namespace

bool Glob::Impl::match_literal(std::string_view path, Meter& m) const {
    m.used += path.size() / 32;
    return bytes_equal(path, literal, options.case_insensitive);
}

bool Glob::Impl::match_suffix(std::string_view path, Meter& m) const {
    m.used += path.size() / 32;
    if (path.size() < literal.size()) return false;
    size_t head = path.size() - literal.size();
    if (options.literal_separator && path.substr(0, head).find('/') != std::string_view::npos) return false;
    return bytes_equal(path.substr(head), literal, options.case_insensitive);
}

bool Glob::Impl::match_small(std::string_view path, Meter& m) const {
    uint64_t cur = start;
    const uint64_t states_mask = ~kMatchState;
    for (size_t j = 0; j < path.size(); ++j) {
        unsigned char c = static_cast<unsigned char>(path[j]);
        uint64_t live = cur & states_mask;
        if (options.dot_needs_literal && c == '.' && at_component_start(path, j)) live &= ~wild_mask;
        uint64_t next = step(live, c, m);
        if (!next || m.over()) return false;
        if (next & accept_rest) return true;
        cur = next;
    }
    return (cur & kMatchState) != 0;
}

bool Glob::Impl::match_reverse(std::string_view path, Meter& m) const {
    if (path.empty()) return (start & kMatchState) != 0;
    // `reach`: states that consumed the byte at j in a run that reaches the
    // match state over the rest of the path.
    uint64_t reach = kMatchState;
    for (size_t j = path.size(); j-- > 0;) {
        reach = step_back(reach, static_cast<unsigned char>(path[j]), m);
        if (!reach || m.over()) return false;
        if (reach & prefix_any) return true;
    }
    return (reach & start) != 0;
}

bool Glob::Impl::match_both(std::string_view path, Meter& m) const {
    // `ahead`: states ready to read path[i]; `reach`: states that read
    // path[j] on a run that ends in the match state (the match state itself
    // while nothing was read from the end). They meet when i == j.
    const uint64_t states_mask = ~kMatchState;
    uint64_t ahead = start;
    uint64_t reach = kMatchState;
    size_t i = 0, j = path.size();
    while (i < j) {
        uint64_t next = step(ahead & states_mask, static_cast<unsigned char>(path[i]), m);
        if (!next || m.over()) return false;
        if (next & accept_rest) return true;
        ahead = next;
        if (++i == j) break;
        reach = step_back(reach, static_cast<unsigned char>(path[j - 1]), m);
        if (!reach || m.over()) return false;
        --j;
    }
    return (ahead & reach) != 0;
}

bool Glob::Impl::match_large(std::string_view path, Meter& m) const {
    std::vector<uint32_t> mark(states.size(), 0);
    std::vector<int32_t> cur, next, stack;
    uint32_t gen = 1;
    bool matched = false;
    auto add = [&](std::vector<int32_t>& list, int32_t s) {
        stack.push_back(s);
        while (!stack.empty()) {
            int32_t t = stack.back();
            stack.pop_back();
            m.used += kLargeStep;
            if (mark[t] == gen) continue;
            mark[t] = gen;
            const NState& st = states[t];
            if (st.type == NState::Consume) list.push_back(t);
            else if (st.type == NState::Match) matched = true;
            else
                for (int32_t o : st.outs) stack.push_back(o);
        }
    };
    add(cur, 0);
    for (size_t j = 0; j < path.size(); ++j) {
        unsigned char c = static_cast<unsigned char>(path[j]);
        bool dot_start = options.dot_needs_literal && c == '.' && at_component_start(path, j);
        ++gen;
        matched = false;
        m.used += cur.size() * kLargeStep;
        if (m.over()) return false;
        next.clear();
        for (int32_t s : cur) {
            const NState& st = states[s];
            if (dot_start && st.wild) continue;
            if (set_has(sets[st.set], c)) add(next, st.out);
        }
        if (next.empty() && !matched) return false;
        cur.swap(next);
    }
    return matched;
}

namespace {

constexpr ByteSet kAllBytes{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};

// No wildcard at all, or one leading "*" before plain text: matched by
// comparing bytes, without an automaton.
bool compile_plain(const std::vector<Token>& toks, const Options& options, Glob::Impl& impl) {
    size_t n = toks.size();
    bool all_lit = true;
    for (const Token& k : toks) all_lit = all_lit && k.kind == Tok::Lit;
    if (all_lit) {
        impl.kind = Kind::Literal;
        for (const Token& k : toks) impl.literal.push_back(static_cast<char>(k.byte));
        return true;
    }
    if (n < 2 || toks[0].kind != Tok::Stars || options.dot_needs_literal || !options.literal_separator) return false;
    for (size_t i = 1; i < n; ++i)
        if (toks[i].kind != Tok::Lit || toks[i].byte == '/') return false;
    impl.kind = Kind::Suffix;
    for (size_t i = 1; i < n; ++i) impl.literal.push_back(static_cast<char>(toks[i].byte));
    return true;
}

// Where "**" stands as a whole component: its left neighbour is the pattern
// start or a "/" (seen through the openings and separators of groups), its
// right neighbour the end or a "/" (seen through the separators and closings
// of groups).
class ComponentEdges {
public:
    explicit ComponentEdges(const Tokens& t) : toks_(t.toks), open_edge_(t.open_at.size(), 0) {
        // A group's opening is seen through only by tokens after it, so
        // groups in opening order each find their predecessors' answers.
        for (size_t g = 0; g < t.open_at.size(); ++g) open_edge_[g] = starts_component(t.open_at[g]);
        size_t n = toks_.size();
        ends_before_.assign(n + 1, 0);
        ends_before_[n] = 1;
        for (size_t i = n; i-- > 0;) {
            if (is_slash(i)) ends_before_[i] = 1;
            else if (toks_[i].kind == Tok::Sep || toks_[i].kind == Tok::Close)
                ends_before_[i] = ends_before_[t.close_at[toks_[i].group] + 1];
        }
    }

    bool is_slash(size_t i) const { return toks_[i].kind == Tok::Lit && toks_[i].byte == '/'; }
    // Token i begins a path component.
    bool starts_component(size_t i) const {
        if (i == 0) return true;
        const Token& p = toks_[i - 1];
        if (p.kind == Tok::Lit) return p.byte == '/';
        if (p.kind == Tok::Open || p.kind == Tok::Sep) return open_edge_[p.group] != 0;
        return false;
    }
    // A component ends right before token i (or at the end when i is the count).
    bool component_ends_before(size_t i) const { return ends_before_[i] != 0; }

private:
    const std::vector<Token>& toks_;
    std::vector<char> open_edge_;
    std::vector<char> ends_before_;
};

// Builds the Thompson automaton state by state; each new state becomes the
// target of the edges still pending, so every epsilon edge points forward.
class AutomatonBuilder {
public:
    AutomatonBuilder(std::vector<NState>& states, std::vector<ByteSet>& sets) : st_(states), sets_(sets) {}

    struct Slot {
        int32_t state;
        int32_t index;  // -1: the consuming state's single edge
    };

    int32_t create(NState s) {
        int32_t k = static_cast<int32_t>(st_.size());
        st_.push_back(std::move(s));
        for (const Slot& sl : pending_) {
            if (sl.index < 0) st_[sl.state].out = k;
            else st_[sl.state].outs[sl.index] = k;
        }
        pending_.clear();
        return k;
    }
    // A new, still unconnected edge of split state `s`.
    Slot new_slot(int32_t s) {
        st_[s].outs.push_back(-1);
        return Slot{s, static_cast<int32_t>(st_[s].outs.size() - 1)};
    }
    int32_t consume(uint32_t set, bool wild) {
        int32_t k = create(NState{NState::Consume, wild, set, -1, {}});
        pending_.push_back({k, -1});
        return k;
    }
    void consume_byte(unsigned char c, bool fold_case) {
        ByteSet s{};
        set_add(s, c);
        if (fold_case) fold_set(s);
        sets_.push_back(s);
        consume(static_cast<uint32_t>(sets_.size() - 1), false);
    }
    // A state that loops over `set` and leaves by one pending edge.
    void star(uint32_t set) {
        int32_t loop = create(split_state());
        new_slot(loop);
        Slot exit = new_slot(loop);
        pending_.push_back({loop, 0});
        int32_t c = consume(set, true);
        st_[c].out = loop;
        pending_.clear();
        pending_.push_back(exit);
    }
    std::vector<Slot>& pending() { return pending_; }

private:
    std::vector<NState>& st_;
    std::vector<ByteSet>& sets_;
    std::vector<Slot> pending_;
};

void build_automaton(Tokens& t, const Options& options, Glob::Impl& impl) {
    const std::vector<Token>& toks = t.toks;
    size_t n = toks.size();
    ComponentEdges edges(t);

    ByteSet no_slash = kAllBytes;
    if (options.literal_separator) no_slash[0] &= ~(uint64_t{1} << '/');
    std::vector<ByteSet>& sets = impl.sets;
    sets = std::move(t.sets);
    const uint32_t any_set = static_cast<uint32_t>(sets.size());
    sets.push_back(kAllBytes);
    const uint32_t no_slash_set = static_cast<uint32_t>(sets.size());
    sets.push_back(no_slash);

    AutomatonBuilder b(impl.states, sets);
    std::vector<AutomatonBuilder::Slot>& pending = b.pending();
    struct Group {
        int32_t split;
        std::vector<AutomatonBuilder::Slot> ends;
    };
    std::vector<Group> groups;
    int32_t s0 = b.create(split_state());
    pending.push_back(b.new_slot(s0));
    for (size_t i = 0; i < n; ++i) {
        const Token& k = toks[i];
        switch (k.kind) {
            case Tok::Lit:
                b.consume_byte(k.byte, options.case_insensitive);
                break;
            case Tok::Any:
                b.consume(no_slash_set, true);
                break;
            case Tok::Class:
                b.consume(k.count, true);
                break;
            case Tok::Stars: {
                bool globstar = options.literal_separator && k.count >= 2 && edges.starts_component(i) &&
                                edges.component_ends_before(i + 1);
                if (!globstar) {
                    b.star(no_slash_set);
                    break;
                }
                bool zero_dirs = i + 1 < n && edges.is_slash(i + 1) && !toks[i + 1].escaped;
                if (!zero_dirs) {
                    b.star(any_set);
                    break;
                }
                // "**/" also matches nothing at all: an edge past the "/".
                int32_t split = b.create(split_state());
                pending.push_back(b.new_slot(split));
                AutomatonBuilder::Slot skip = b.new_slot(split);
                b.star(any_set);
                b.consume_byte('/', false);
                pending.push_back(skip);
                ++i;
                break;
            }
            case Tok::Open: {
                int32_t split = b.create(split_state());
                groups.push_back({split, {}});
                pending.push_back(b.new_slot(split));
                break;
            }
            case Tok::Sep: {
                Group& g = groups.back();
                g.ends.insert(g.ends.end(), pending.begin(), pending.end());
                pending.clear();
                pending.push_back(b.new_slot(g.split));
                break;
            }
            case Tok::Close: {
                Group& g = groups.back();
                pending.insert(pending.end(), g.ends.begin(), g.ends.end());
                groups.pop_back();
                break;
            }
        }
    }
    b.create(NState{NState::Match, false, 0, -1, {}});
}

// The word-sized tables: one bit per consuming state, the epsilon closures
// folded into `start` and `follow`. Every epsilon edge points to a later
// state, so closures fill in one backward pass.
void word_tables(Glob::Impl& impl, size_t consumers) {
    const std::vector<NState>& st = impl.states;
    std::vector<int> bit(st.size(), -1);
    int next_bit = 0;
    for (size_t s = 0; s < st.size(); ++s)
        if (st[s].type == NState::Consume) bit[s] = next_bit++;
    std::vector<uint64_t> closure(st.size(), 0);
    for (size_t s = st.size(); s-- > 0;) {
        const NState& x = st[s];
        if (x.type == NState::Consume) closure[s] = uint64_t{1} << bit[s];
        else if (x.type == NState::Match) closure[s] = kMatchState;
        else
            for (int32_t o : x.outs) closure[s] |= closure[o];
    }
    impl.start = closure[0];
    impl.follow.resize(consumers);
    impl.consume_sets.resize(consumers);
    for (size_t s = 0; s < st.size(); ++s) {
        if (bit[s] < 0) continue;
        impl.follow[bit[s]] = closure[st[s].out];
        impl.consume_sets[bit[s]] = impl.sets[st[s].set];
        if (st[s].wild) impl.wild_mask |= uint64_t{1} << bit[s];
    }
}

// States that loop on every byte decide a match early: one that may stop
// accepts whatever rest is left, one at the start whatever came before.
void choose_direction(Glob::Impl& impl, size_t consumers) {
    if (impl.options.dot_needs_literal) return;
    uint64_t loops_all = 0;
    for (size_t b = 0; b < consumers; ++b)
        if (impl.consume_sets[b] == kAllBytes && ((impl.follow[b] >> b) & 1)) loops_all |= uint64_t{1} << b;
    for (size_t b = 0; b < consumers; ++b)
        if (((loops_all >> b) & 1) && (impl.follow[b] & kMatchState)) impl.accept_rest |= uint64_t{1} << b;
    impl.prefix_any = loops_all & impl.start;
    if (impl.prefix_any) impl.direction = Glob::Impl::Direction::Backward;
    else if (loops_all) impl.direction = Glob::Impl::Direction::Both;
}

// What matching from the end reads: the predecessors of each state and the
// states that accept each byte.
void reverse_tables(Glob::Impl& impl, size_t consumers) {
    // pred[b]: states that can be followed by b (pred[kMatchBit]: by the match).
    impl.pred.assign(kMatchBit + 1, 0);
    for (size_t a = 0; a < consumers; ++a)
        for (uint64_t f = impl.follow[a]; f;) {
            int b = __builtin_ctzll(f);
            f &= f - 1;
            impl.pred[b] |= uint64_t{1} << a;
        }
    impl.by_byte.assign(256, 0);
    for (size_t b = 0; b < consumers; ++b)
        for (int c = 0; c < 256; ++c)
            if (set_has(impl.consume_sets[b], static_cast<unsigned char>(c))) impl.by_byte[c] |= uint64_t{1} << b;
}

// The automaton on one machine word when its consuming states fit beside the
// match bit; the state list is dropped then.
bool compile_small(Glob::Impl& impl) {
    size_t consumers = 0;
    for (const NState& s : impl.states) consumers += s.type == NState::Consume;
    if (consumers > static_cast<size_t>(kMatchBit)) return false;
    impl.kind = Kind::Small;
    word_tables(impl, consumers);
    choose_direction(impl, consumers);
    if (impl.direction != Glob::Impl::Direction::Forward) reverse_tables(impl, consumers);
    impl.states.clear();
    impl.states.shrink_to_fit();
    impl.sets.clear();
    impl.sets.shrink_to_fit();
    return true;
}

}  // namespace

std::variant<Glob, std::string> Glob::compile(std::string_view pattern, const Options& options) {
    if (pattern.size() > kMaxPatternBytes) return std::string(kPatternTooLong);
    auto tokenized = tokenize(pattern, options);
    if (auto* e = std::get_if<std::string>(&tokenized)) return std::move(*e);
    Tokens& t = std::get<Tokens>(tokenized);

    auto impl = std::make_unique<Impl>();
    impl->pattern = std::string(pattern);
    impl->options = options;
    if (compile_plain(t.toks, options, *impl)) return Glob(std::move(impl));
    build_automaton(t, options, *impl);
    if (!compile_small(*impl)) impl->kind = Kind::Large;
    return Glob(std::move(impl));
}

bool Glob::Impl::match(std::string_view path, Meter& m) const {
    switch (kind) {
        case Kind::Literal: return match_literal(path, m);
        case Kind::Suffix: return match_suffix(path, m);
        case Kind::Small:
            switch (direction) {
                case Direction::Forward: return match_small(path, m);
                case Direction::Backward: return match_reverse(path, m);
                case Direction::Both: return match_both(path, m);
            }
            return false;
        case Kind::Large: return match_large(path, m);
    }
    return false;
}

bool Glob::matches(std::string_view path) const {
    Meter m{1, UINT64_MAX};
    return impl_->match(path, m);
}

bool Glob::matches(std::string_view path, Work& work) const {
    if (work.spent()) return false;
    Meter m{1, work.left()};
    bool hit = impl_->match(path, m);
    return work.charge(m.used) && hit;
}

const std::string& Glob::pattern() const { return impl_->pattern; }

Glob::Glob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Glob::Glob(const Glob& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Glob& Glob::operator=(const Glob& other) {
    if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
    return *this;
}
Glob::Glob(Glob&&) noexcept = default;
Glob& Glob::operator=(Glob&&) noexcept = default;
Glob::~Glob() = default;

}  // namespace tolvane::glob
