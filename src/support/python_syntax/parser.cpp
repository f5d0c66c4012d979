// A recursive-descent parser for Python 3.14 over the token stream. Every
// statement is parsed under one recovery rule: the first error in a
// statement is recorded, the rest of its logical line is skipped, and
// parsing resumes at the next line, so one broken line costs one error.
#include <algorithm>
#include <optional>
#include <string>

#include "support/python_syntax/tree.h"
#include "support/text/line_index.h"
#include "support/work/work.h"

namespace tolvane::python_syntax {
namespace {

using K = TokenKind;

// Recursion is bounded by the tokenizer's limits (200 brackets, 100
// indentation levels) except for prefix chains ("- - - x", "not not x",
// "lambda: lambda: x"), which this cap stops well before the stack runs out.
constexpr uint32_t kMaxDepth = 1000;

// Selects which constructs bad_target rejects and which message check_target writes; for example,
// a tuple target is allowed for Assign, For, With and Delete but rejected outright for Augmented
// and Annotated.
enum class TargetContext { Assign, For, With, Delete, Augmented, Annotated };

// Walks the token vector with a single cursor and appends nodes to the tree. Child lists are
// collected on the scratch stack and moved into tree_.pool. Each statement's first error goes into
// errors_, and the failed_ flag keeps further errors on that statement from being recorded.
class Parser {
public:
    // The parser holds references, so the source, the token vector, the tree and the error vector
    // must outlive it. work may be null, because bump checks it before calling tick.
    Parser(std::string_view src, const std::vector<Token>& toks, Tree& tree, std::vector<SyntaxError>& errors,
           Work* work)
        : src_(src), toks_(toks), tree_(tree), errors_(errors), work_(work) {}

    // Parses the whole module. The Module node is added last, after its body, so the root is
    // always the final node in tree_.nodes.
    void parse() {
        // This only reserves capacity: 100 tokens reserve 100*3/4+8 = 83 nodes, and push_back
        // still grows past that if more are added.
        tree_.nodes.reserve(toks_.size() * 3 / 4 + 8);
        uint32_t body = statements(/*until_dedent=*/false);
        // The Module spans the whole source, from offset 0 to src_.size(), whatever the first and
        // last tokens cover.
        tree_.root = add(NodeKind::Module, 0, static_cast<uint32_t>(src_.size()), body);
    }

private:
    std::string_view src_;
    // Assumed to end with an EndMarker: peek clamps to the last token and bump refuses to move
    // past EndMarker, so lookahead and skipping loops stop there.
    const std::vector<Token>& toks_;
    Tree& tree_;
    std::vector<SyntaxError>& errors_;
    Work* work_;
    // Index of the current token. It only moves forward, except where with_stmt rolls back a
    // speculative parse.
    std::size_t p_ = 0;
    // Set by the first error in a statement. While it is set, error_range records nothing more.
    // statements, match_stmt and with_stmt's rollback are the only places that clear it.
    bool failed_ = false;
    // Number of Guard objects currently alive. Each Guard increments it and its destructor
    // decrements it, including a Guard that failed.
    uint32_t depth_ = 0;
    // Makes the "too many nested" message appear at most once per parse. It is never reset, not
    // even by the with_stmt rollback.
    bool depth_reported_ = false;
    // A stack of node indices for lists under construction. mark() records its height, push() adds
    // a child, and make_list(m) moves everything above m into tree_.pool.
    std::vector<uint32_t> scratch_;
    // Built on the first call to line_of, so files with no block errors never build a line index.
    std::optional<text::LineIndex> lines_;

    // ---- tokens ----
    const Token& tok() const { return toks_[p_]; }
    // Lookahead is clamped to the last token. Peeking past the end therefore yields the final
    // token instead of reading out of bounds: with p_ at size-2, peek(2) returns index size-1.
    const Token& peek(std::size_t n = 1) const {
        std::size_t i = std::min(p_ + n, toks_.size() - 1);
        return toks_[i];
    }
    K kind() const { return toks_[p_].kind; }
    bool at(K k) const { return toks_[p_].kind == k; }
    // Soft keywords such as match, case, type and _ are Name tokens, so they are recognised by
    // comparing source text.
    bool at_name(std::string_view s) const { return at(K::Name) && text(tok()) == s; }
    std::string_view text(const Token& t) const { return src_.substr(t.start, t.end - t.start); }
    // Parks on EndMarker, so any loop that bumps until some token is seen still terminates at the
    // end of input. tick is still called on every bump, including while parked.
    void bump() {
        if (toks_[p_].kind != K::EndMarker) ++p_;
        if (work_) work_->tick();
    }
    bool eat(K k) {
        if (!at(k)) return false;
        bump();
        return true;
    }
    // End offset of the last consumed token, used as the end of nearly every node. It is 0 before
    // anything has been consumed.
    uint32_t prev_end() const { return p_ == 0 ? 0 : toks_[p_ - 1].end; }
    // Converts a byte offset to a line number for the "on line N" part of indented-block messages.
    uint32_t line_of(uint32_t offset) {
        if (!lines_) lines_.emplace(src_);
        return lines_->locate(offset).line;
    }

    // ---- errors ----
    void error_range(uint32_t start, uint32_t end, std::string msg) {
        if (failed_) return;
        failed_ = true;
        errors_.push_back({std::move(msg), start, end});
    }
    // Points the error at the current token. Layout tokens (Newline, EndMarker, Dedent, Indent)
    // get an empty range at their start; every other token gets its full start-to-end span.
    void error_here(std::string msg) {
        if (failed_) return;
        // The tokenizer has already reported this range.
        if (at(K::Error)) {
            // failed_ is set without recording anything, so the statement still fails and gets
            // skipped, but no second message is written.
            failed_ = true;
            return;
        }
        const Token& t = tok();
        if (t.kind == K::Newline || t.kind == K::EndMarker || t.kind == K::Dedent || t.kind == K::Indent) {
            error_range(t.start, t.start, std::move(msg));
        } else {
            error_range(t.start, t.end, std::move(msg));
        }
    }
    // An Error node already stands for a reported failure, or for a Guard cutoff. Only the flag is
    // set, so the same spot is not reported twice.
    void error_node(uint32_t n, std::string msg) {
        const Node& nd = tree_.nodes[n];
        if (nd.kind == NodeKind::Error) {
            failed_ = true;
            return;
        }
        error_range(nd.start, nd.end, std::move(msg));
    }
    // Picks CPython's wording from the current token: "unexpected indent" at an Indent,
    // "unexpected EOF while parsing" at EndMarker, otherwise "invalid syntax".
    void invalid() {
        if (at(K::Indent)) return error_here("unexpected indent");
        if (at(K::EndMarker)) return error_here("unexpected EOF while parsing");
        error_here("invalid syntax");
    }
    // Consumes k or reports why it is missing, and returns false on a miss. For example, "f(a b)"
    // expects ')' at b, and because b starts an expression the message suggests a forgotten comma.
    bool expect(K k) {
        if (eat(k)) return true;
        if (k == K::Colon) {
            error_here("expected ':'");
        } else if ((k == K::RPar || k == K::RSqb || k == K::RBrace) && starts_expression()) {
            error_here("invalid syntax. Perhaps you forgot a comma?");
        } else if (k == K::KwIn || k == K::KwImport || k == K::LPar || k == K::Equal) {
            // token_text supplies the spelling of the expected token, e.g. "expected 'in'" for a
            // for header such as "for x y:".
            error_here("expected '" + std::string(token_text(k)) + "'");
        } else {
            invalid();
        }
        return false;
    }

    // RAII bound on recursion depth. ok turns false once more than kMaxDepth guards are alive.
    // Each failing guard sets failed_, but the message is written only once per parse.
    struct Guard {
        Parser& p;
        bool ok;
        explicit Guard(Parser& parser) : p(parser) {
            ok = ++p.depth_ <= kMaxDepth;
            if (!ok && !p.depth_reported_) {
                p.depth_reported_ = true;
                p.error_here("too many nested expressions or blocks");
            }
            if (!ok) p.failed_ = true;
        }
        // Decrements even when ok was false, because the constructor always increments; without
        // this the count would drift upward after one cutoff.
        ~Guard() { --p.depth_; }
    };

    // ---- tree ----
    uint32_t add(NodeKind k, uint32_t start, uint32_t end, uint32_t a = kNoNode, uint32_t b = kNoNode,
                 uint32_t c = kNoNode, uint32_t d = kNoNode, uint8_t flags = 0) {
        // A node that consumed nothing ends where it starts.
        if (end < start) end = start;
        // Field order is kind, flags, start, end, then up to four child slots. Because nodes is a
        // vector, any Node& taken from nd() may be invalidated by a later add.
        tree_.nodes.push_back({k, flags, start, end, a, b, c, d});
        return static_cast<uint32_t>(tree_.nodes.size() - 1);
    }
    NodeKind nk(uint32_t n) const { return tree_.nodes[n].kind; }
    Node& nd(uint32_t n) { return tree_.nodes[n]; }
    // The current scratch height. Pass it to make_list later to collect exactly the children
    // pushed since this point.
    std::size_t mark() const { return scratch_.size(); }
    void push(uint32_t n) { scratch_.push_back(n); }
    // Copies scratch_[m..] into the pool as a count followed by the indices, truncates scratch
    // back to m, and returns the pool offset. For example, scratch [7,9,12] with m=1 appends
    // 2,9,12, leaves [7], and returns the old pool size. An empty range returns 0, which this
    // parser uses to mean an empty list.
    uint32_t make_list(std::size_t m) {
        std::size_t count = scratch_.size() - m;
        if (count == 0) return 0;
        uint32_t ref = static_cast<uint32_t>(tree_.pool.size());
        tree_.pool.push_back(static_cast<uint32_t>(count));
        tree_.pool.insert(tree_.pool.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(m), scratch_.end());
        scratch_.resize(m);
        return ref;
    }
    // Reports at the current token but consumes nothing. It returns a zero-width Error node placed
    // at the end of the last consumed token, so later checks can recognise the spot as already
    // reported.
    uint32_t error_expr() {
        invalid();
        uint32_t at_pos = prev_end();
        return add(NodeKind::Error, at_pos, at_pos);
    }
    // Takes the current token as a Name without checking its kind; every caller checks at(K::Name)
    // or peeks before calling.
    uint32_t name_node() {
        const Token& t = tok();
        uint32_t n = add(NodeKind::Name, t.start, t.end);
        bump();
        return n;
    }
    // Returns a Name node, or an Error node plus a reported error when the current token is not a
    // name.
    uint32_t expect_name() {
        if (at(K::Name)) return name_node();
        return error_expr();
    }

    // ---- recovery ----
    void skip_line() {
        while (!at(K::Newline) && !at(K::EndMarker) && !at(K::Indent) && !at(K::Dedent)) bump();
        // The loop stops at Indent, Dedent and EndMarker without consuming them, so the
        // surrounding block structure stays intact for statements() to handle.
        eat(K::Newline);
    }

    // ---- statements ----
    // Parses statements up to a Dedent (consumed) or the end of the file.
    uint32_t statements(bool until_dedent) {
        // The start of this block's statement list on the scratch stack.
        std::size_t m = mark();
        // True when the previous statement failed or was a stray indented block. It suppresses the
        // "unexpected indent" that would otherwise follow: in "if x" (no colon) followed by an
        // indented body, only the missing ':' is reported.
        bool last_failed = false;
        while (!at(K::EndMarker)) {
            if (at(K::Dedent)) {
                // Inside a block a Dedent ends the block. At module level a stray Dedent is simply
                // skipped.
                if (until_dedent) break;
                bump();
                continue;
            }
            if (at(K::Newline)) {
                bump();
                continue;
            }
            std::size_t before = p_;
            if (at(K::Indent)) {
                if (!last_failed) {
                    error_here("unexpected indent");
                    // The stray indent has been reported, but failed_ is cleared so the statements
                    // inside the stray block can report their own first errors.
                    failed_ = false;
                }
                bump();
                // Nested stray indents recurse through statements(true), so they are bounded by
                // the same depth guard as expressions.
                Guard g(*this);
                if (!g.ok) {
                    // The Guard set failed_. It is cleared here and the rest of the file is
                    // skipped, since nothing deeper can be parsed once the cap is hit.
                    failed_ = false;
                    skip_to_end();
                    break;
                }
                // A block in no statement's place is checked, not kept.
                statements(true);
                // The statements of a stray block are parsed for errors but not added to this
                // list. A following Indent is also left unreported.
                last_failed = true;
                continue;
            }
            std::size_t sm = mark();
            // Must be computed before statement() runs, because parsing moves the cursor. Compound
            // statements start with a keyword, '@', async, or a soft match header.
            bool simple = !starts_compound() && !(at_name("match") && match_ahead());
            statement();
            // Remembered before failed_ is cleared, so the next iteration knows whether an Indent
            // follows a broken line.
            last_failed = failed_;
            if (failed_) {
                // A simple statement line keeps what parsed before the error.
                if (!simple) scratch_.resize(sm);
                skip_line();
                failed_ = false;
            }
            // Guarantees progress: if the statement consumed no tokens, for instance failing on a
            // token that skip_line will not pass, one token is forced so the loop cannot spin
            // forever.
            if (p_ == before) bump();
        }
        if (until_dedent) eat(K::Dedent);
        // The list holds every statement node pushed since m, in source order. The result is 0
        // when the block is empty.
        return make_list(m);
    }

    void skip_to_end() {
        while (!at(K::EndMarker)) bump();
    }

    // Compound keywords dispatch to their own parsers. Each receives the start offset of its first
    // token, so an async or decorator prefix can extend the node. Decorators 0 and flags 0 mean
    // none. Everything else, including a "match" that is not a statement header, falls through to
    // simple statements.
    void statement() {
        switch (kind()) {
            case K::KwDef: return function_def(tok().start, 0, 0);
            case K::KwClass: return class_def(tok().start, 0);
            case K::KwIf: return if_stmt();
            case K::KwWhile: return while_stmt();
            case K::KwFor: return for_stmt(tok().start, 0);
            case K::KwTry: return try_stmt();
            case K::KwWith: return with_stmt(tok().start, 0);
            case K::At: return decorated();
            case K::KwAsync: return async_stmt();
            case K::Name:
                if (at_name("match") && match_ahead()) return match_stmt();
                break;
            default: break;
        }
        simple_stmts();
    }

    // Parses one logical line of ';'-separated simple statements, each pushing one node. A failing
    // statement's own pushes are dropped, but earlier statements on the line stay on scratch.
    void simple_stmts() {
        for (;;) {
            std::size_t m = mark();
            simple_stmt();
            if (failed_) {
                scratch_.resize(m);
                return;
            }
            if (eat(K::Semi)) {
                // A trailing ';' before the newline is accepted, as in "x = 1;".
                if (eat(K::Newline)) return;
                continue;
            }
            if (eat(K::Newline)) return;
            // Something follows a complete statement without ';' or a newline, such as "a b". The
            // statement is dropped and the line is reported, with the Python 2 print message when
            // that applies.
            if (!python2_print()) invalid();
            scratch_.resize(m);
            return;
        }
    }

    // "print x" of Python 2: say what CPython says.
    bool python2_print() {
        // Runs with the just-pushed statement on top of scratch. "print x" parses "print" as an
        // ExprStmt and then stops at x, which starts an expression, so the message names print.
        if (scratch_.empty() || !starts_expression()) return false;
        const Node& stmt = nd(scratch_.back());
        if (stmt.kind != NodeKind::ExprStmt) return false;
        uint32_t value = ExprStmtNode(stmt).value();
        if (nk(value) != NodeKind::Name) return false;
        // Only the bare names print and exec qualify; "foo x" still falls through to a generic
        // invalid syntax.
        std::string_view name = tree_.text(value);
        if (name != "print" && name != "exec") return false;
        // The error covers just the name, not the whole line.
        const Node& n = nd(value);
        error_range(n.start, n.end,
                    "Missing parentheses in call to '" + std::string(name) + "'. Did you mean " + std::string(name) +
                        "(...)?");
        return true;
    }

    void simple_stmt() {
        // Captured before the keyword is consumed, so each statement node's span includes its
        // keyword.
        uint32_t start = tok().start;
        switch (kind()) {
            case K::KwReturn: {
                bump();
                // A bare "return" stores kNoNode. Otherwise the value may be a tuple, as in
                // "return a, b".
                uint32_t v = starts_expression() ? star_expressions() : kNoNode;
                push(add(NodeKind::Return, start, prev_end(), v));
                return;
            }
            case K::KwImport: return import_stmt();
            case K::KwFrom: return from_import();
            case K::KwRaise: {
                bump();
                uint32_t exc = kNoNode, cause = kNoNode;
                // A '*' is left unconsumed, so "raise *x" is reported by simple_stmts as a token
                // after a complete statement.
                if (starts_expression() && !at(K::Star)) {
                    exc = expression();
                    // "from" is accepted only after an exception: "raise from x" fails earlier,
                    // because "from" does not start an expression.
                    if (eat(K::KwFrom)) cause = expression();
                }
                push(add(NodeKind::Raise, start, prev_end(), exc, cause));
                return;
            }
            case K::KwPass: bump(); push(add(NodeKind::Pass, start, prev_end())); return;
            case K::KwBreak: bump(); push(add(NodeKind::Break, start, prev_end())); return;
            case K::KwContinue: bump(); push(add(NodeKind::Continue, start, prev_end())); return;
            case K::KwDel: {
                bump();
                // "del a, b" is parsed as one tuple and then checked element by element by
                // check_target.
                uint32_t t = star_expressions();
                if (!failed_) check_target(t, TargetContext::Delete);
                // Nothing may follow the targets: in "del x = 1" the '=' is reported here.
                if (!failed_ && !at(K::Newline) && !at(K::Semi)) invalid();
                std::size_t m = mark();
                push(t);
                // The Delete node holds a one-element list whose entry may itself be a tuple.
                push(add(NodeKind::Delete, start, prev_end(), make_list(m)));
                return;
            }
            case K::KwAssert: {
                bump();
                uint32_t test = expression();
                // The message after the comma is a single expression; a further comma is reported
                // by simple_stmts.
                uint32_t msg = eat(K::Comma) ? expression() : kNoNode;
                push(add(NodeKind::Assert, start, prev_end(), test, msg));
                return;
            }
            case K::KwGlobal:
            case K::KwNonlocal: {
                // Both statements share this parsing and differ only in node kind.
                NodeKind k = at(K::KwGlobal) ? NodeKind::Global : NodeKind::Nonlocal;
                bump();
                std::size_t m = mark();
                do {
                    push(expect_name());
                } while (!failed_ && eat(K::Comma));
                push(add(k, start, prev_end(), make_list(m)));
                return;
            }
            case K::Name:
                // "type" is a soft keyword only when followed by a name and then '=' or '['. So
                // "type = 1" and "type(x)" stay ordinary expression statements.
                if (at_name("type") && peek().kind == K::Name &&
                    (peek(2).kind == K::Equal || peek(2).kind == K::LSqb)) {
                    return type_alias();
                }
                break;
            default: break;
        }
        expression_statement();
    }

    void type_alias() {
        uint32_t start = tok().start;
        bump();
        uint32_t name = name_node();
        // Type parameters are only checked; the TypeAlias node keeps just the name and the value.
        if (at(K::LSqb)) type_params();
        expect(K::Equal);
        // When the '=' is missing the value is skipped, so the error points at the '=' position
        // rather than somewhere inside the value.
        uint32_t value = failed_ ? kNoNode : expression();
        push(add(NodeKind::TypeAlias, start, prev_end(), name, value));
    }

    // The right-hand side of an assignment, or an expression statement: either a yield expression
    // or a possibly starred, comma-separated expression list.
    uint32_t rhs() { return at(K::KwYield) ? yield_expr() : star_expressions(); }

    static bool is_augassign(K k) {
        switch (k) {
            case K::PlusEqual: case K::MinusEqual: case K::StarEqual: case K::SlashEqual: case K::PercentEqual:
            case K::AmperEqual: case K::VBarEqual: case K::CircumflexEqual: case K::LeftShiftEqual:
            case K::RightShiftEqual: case K::DoubleStarEqual: case K::DoubleSlashEqual: case K::AtEqual:
                return true;
            default:
                return false;
        }
    }

    // Parses the first expression as a right-hand side, then decides which statement this is from
    // the token after it: '=', ':', an augmented operator, ':=' or nothing.
    void expression_statement() {
        uint32_t start = tok().start;
        uint32_t first = rhs();
        if (failed_) {
            // The partial expression is pushed anyway; simple_stmts drops it because failed_ is
            // set.
            push(first);
            return;
        }
        // Handles chained assignment. For "a = b = c" scratch grows to [a, b, c]. Each left side
        // is checked as a target before its '=' is consumed, so "f() = x" fails at the '='.
        if (at(K::Equal)) {
            std::size_t m = mark();
            push(first);
            uint32_t last = first;
            while (at(K::Equal)) {
                if (!check_target(last, TargetContext::Assign)) break;
                bump();
                last = rhs();
                push(last);
                if (failed_) break;
            }
            // The last right-hand side is the value, not a target, so it is popped before the
            // targets become a list. For "a = b = c" the targets are [a, b] and the value is c.
            scratch_.pop_back();
            uint32_t targets = make_list(m);
            push(add(NodeKind::Assign, start, prev_end(), targets, last));
            return;
        }
        if (at(K::Colon)) {
            // Only a single name, attribute or subscript can be annotated; "a, b: int" fails here.
            check_target(first, TargetContext::Annotated);
            if (failed_) return;
            bump();
            uint32_t ann = expression();
            uint32_t value = kNoNode;
            if (!failed_ && eat(K::Equal)) value = rhs();
            // The slot order is target, value, annotation. value is kNoNode for a bare "x: int".
            push(add(NodeKind::AnnAssign, start, prev_end(), first, value, ann));
            return;
        }
        if (is_augassign(kind())) {
            // "a, b += 1" and "[a] += 1" are rejected with the tuple or list named in the message.
            check_target(first, TargetContext::Augmented);
            if (failed_) return;
            bump();
            uint32_t value = rhs();
            push(add(NodeKind::AugAssign, start, prev_end(), first, value));
            return;
        }
        // A bare "x := 1" statement is rejected. Assignment expressions are only accepted through
        // named_expression in conditions, arguments and displays.
        if (at(K::ColonEqual)) {
            invalid();
            return;
        }
        push(add(NodeKind::ExprStmt, start, prev_end(), first));
    }

    // Names a node in CPython's target-error wording. Constants are told apart by their source
    // text, so text must be the node's exact source slice; e.g. "None" gives "cannot assign to
    // None".
    static const char* describe(const Node& n, std::string_view text) {
        switch (n.kind) {
            case NodeKind::Call: return "function call";
            case NodeKind::Constant:
                if (text == "True") return "True";
                if (text == "False") return "False";
                if (text == "None") return "None";
                if (text == "...") return "ellipsis";
                return "literal";
            case NodeKind::FString: return "f-string expression";
            case NodeKind::Compare: return "comparison";
            case NodeKind::Lambda: return "lambda";
            case NodeKind::IfExp: return "conditional expression";
            case NodeKind::NamedExpr: return "named expression";
            case NodeKind::Await: return "await expression";
            case NodeKind::Yield:
            case NodeKind::YieldFrom: return "yield expression";
            case NodeKind::ListComp: return "list comprehension";
            case NodeKind::SetComp: return "set comprehension";
            case NodeKind::DictComp: return "dict comprehension";
            case NodeKind::GeneratorExp: return "generator expression";
            case NodeKind::Dict: return "dict literal";
            case NodeKind::Set: return "set display";
            case NodeKind::Starred: return "starred";
            default: return "expression";
        }
    }

    // The first sub-expression of t that cannot be a target, or kNoNode.
    uint32_t bad_target(uint32_t t, TargetContext ctx) {
        // Targets nest only through brackets, which the tokenizer caps.
        const Node& n = nd(t);
        // Name, Attribute and Subscript are valid targets. An Error node also counts as valid so
        // that an already-reported failure is not reported again. Searching is depth-first, so "a,
        // (b, f())" returns the call.
        switch (n.kind) {
            case NodeKind::Name:
            case NodeKind::Attribute:
            case NodeKind::Subscript:
            case NodeKind::Error:
                return kNoNode;
            case NodeKind::Tuple:
            case NodeKind::List:
                // An augmented or annotated target must be single, so the whole sequence is
                // reported rather than one of its elements.
                if (ctx == TargetContext::Augmented || ctx == TargetContext::Annotated) return t;
                for (uint32_t e : tree_.list(SequenceNode(n).elements())) {
                    uint32_t bad = bad_target(e, ctx);
                    if (bad != kNoNode) return bad;
                }
                return kNoNode;
            case NodeKind::Starred:
                if (ctx == TargetContext::Delete || ctx == TargetContext::Augmented ||
                    ctx == TargetContext::Annotated) {
                    return t;
                }
                // "(*a) = x" is rejected even in assignment, because the starred item has been
                // wrapped in parentheses.
                if (n.flags & kParenthesized) return t;
                return bad_target(StarredNode(n).value(), ctx);
            default:
                return t;
        }
    }

    // Returns true when t is a valid target for ctx. Otherwise it reports the offending
    // sub-expression in CPython's wording and returns false.
    bool check_target(uint32_t t, TargetContext ctx) {
        uint32_t bad = bad_target(t, ctx);
        if (bad == kNoNode) return true;
        const Node& b = nd(bad);
        const char* what = describe(b, tree_.source.substr(b.start, b.end - b.start));
        switch (ctx) {
            case TargetContext::Assign:
                if (b.kind == NodeKind::Yield || b.kind == NodeKind::YieldFrom) {
                    error_node(bad, "assignment to yield expression not possible");
                } else if (bad == t && (b.kind == NodeKind::Call || b.kind == NodeKind::Await ||
                                        b.kind == NodeKind::Compare || b.kind == NodeKind::BinOp)) {
                    error_node(bad, std::string("cannot assign to ") + what +
                                        " here. Maybe you meant '==' instead of '='?");
                } else {
                    error_node(bad, std::string("cannot assign to ") + what);
                }
                break;
            case TargetContext::For:
            case TargetContext::With:
                error_node(bad, std::string("cannot assign to ") + what);
                break;
            case TargetContext::Delete:
                error_node(bad, std::string("cannot delete ") + what);
                break;
            case TargetContext::Augmented: {
                // Tuples and lists are named directly because describe reports them only as
                // "expression".
                const char* name = b.kind == NodeKind::Tuple ? "tuple"
                                   : b.kind == NodeKind::List ? "list"
                                                              : what;
                error_node(bad, std::string("'") + name + "' is an illegal expression for augmented assignment");
                break;
            }
            case TargetContext::Annotated:
                if (b.kind == NodeKind::Tuple) {
                    error_node(bad, "only single target (not tuple) can be annotated");
                } else if (b.kind == NodeKind::List) {
                    error_node(bad, "only single target (not list) can be annotated");
                } else {
                    error_node(bad, "illegal target for annotation");
                }
                break;
        }
        return false;
    }

    // Each alias holds its dotted name list and an optional as-name. For "import a.b as c" the
    // Alias holds [a, b] and c.
    void import_stmt() {
        uint32_t start = tok().start;
        bump();
        std::size_t m = mark();
        do {
            uint32_t astart = tok().start;
            uint32_t parts = dotted_name();
            uint32_t as = kNoNode;
            if (!failed_ && eat(K::KwAs)) as = expect_name();
            push(add(NodeKind::Alias, astart, prev_end(), parts, as));
        } while (!failed_ && eat(K::Comma));
        push(add(NodeKind::Import, start, prev_end(), make_list(m)));
    }

    // Returns a list of Name nodes. On a bad part the list ends with the Error node, and parsing
    // stops there.
    uint32_t dotted_name() {
        std::size_t m = mark();
        push(expect_name());
        while (!failed_ && eat(K::Dot)) push(expect_name());
        return make_list(m);
    }

    void from_import() {
        uint32_t start = tok().start;
        bump();
        uint32_t level = 0;
        for (;;) {
            if (eat(K::Dot)) {
                ++level;
            } else if (eat(K::Ellipsis)) {
                // The tokenizer merges "..." into one Ellipsis token, which counts as three
                // levels. So "from .... import x" is Ellipsis plus Dot, giving level 4.
                level += 3;
            } else {
                break;
            }
        }
        uint32_t module = 0;
        // The module can be omitted only for relative imports: "from . import x" keeps module 0,
        // while "from import x" fails in dotted_name.
        if (level == 0 || !at(K::KwImport)) module = dotted_name();
        if (failed_) return;
        if (!expect(K::KwImport)) return;
        std::size_t m = mark();
        if (at(K::Star)) {
            const Token& t = tok();
            // The star import is an Alias with no name parts, carrying the kStar flag.
            push(add(NodeKind::Alias, t.start, t.end, 0, kNoNode, kNoNode, kNoNode, kStar));
            bump();
        } else {
            bool paren = eat(K::LPar);
            for (;;) {
                uint32_t astart = tok().start;
                std::size_t pm = mark();
                push(expect_name());
                // Each imported name gets its own one-element list, so these Alias nodes have the
                // same shape as the ones built by import_stmt.
                uint32_t parts = make_list(pm);
                uint32_t as = kNoNode;
                if (!failed_ && eat(K::KwAs)) as = expect_name();
                push(add(NodeKind::Alias, astart, prev_end(), parts, as));
                if (failed_ || !at(K::Comma)) break;
                // "from a import b," is rejected. The comma is consumed first so the error can
                // point at it through the token just passed.
                if (!paren && (peek().kind == K::Newline || peek().kind == K::Semi)) {
                    bump();
                    error_range(toks_[p_ - 1].start, toks_[p_ - 1].end,
                                "trailing comma not allowed without surrounding parentheses");
                    break;
                }
                bump();
                // A trailing comma inside parentheses is accepted, as in "from a import (b, c,)".
                if (paren && at(K::RPar)) break;
            }
            if (paren && !failed_) expect(K::RPar);
        }
        uint32_t aliases = make_list(m);
        // The module list, the numeric relative level and the alias list fill the child slots;
        // level is a plain count, not a node index.
        push(add(NodeKind::ImportFrom, start, prev_end(), module, level, aliases));
    }

    // ---- compound statements ----
    // The body after a header's ':'.
    uint32_t block(const char* what, uint32_t header_start) {
        if (failed_) return 0;
        Guard g(*this);
        if (!g.ok) return 0;
        if (eat(K::Newline)) {
            // The tokenizer has already reported this spot, for example an inconsistent dedent, so
            // the header just fails quietly.
            if (at(K::Error)) {
                failed_ = true;
                return 0;
            }
            if (!at(K::Indent)) {
                std::string msg = std::string("expected an indented block after ") + what + " on line " +
                                  std::to_string(line_of(header_start));
                // The error is pushed directly, without setting failed_, so the header's node is
                // still built with an empty body and parsing continues at the unindented line.
                if (!failed_) errors_.push_back({std::move(msg), tok().start, tok().start});
                return 0;
            }
            bump();
            return statements(true);
        }
        std::size_t m = mark();
        // A compound statement cannot share the header's line: "if x: for y in z: pass" fails
        // here.
        if (starts_compound()) {
            invalid();
            return make_list(m);
        }
        // A same-line body such as "if x: a; b" pushes its statements onto scratch, and they are
        // collected into the body list.
        simple_stmts();
        return make_list(m);
    }

    // "match" is left out because it is a soft keyword; callers check at_name("match") together
    // with match_ahead separately.
    bool starts_compound() const {
        switch (kind()) {
            case K::KwDef: case K::KwClass: case K::KwIf: case K::KwWhile: case K::KwFor: case K::KwTry:
            case K::KwWith: case K::At: case K::KwAsync:
                return true;
            default:
                return false;
        }
    }

    // An If node is pushed only if at least one clause parsed its test and its colon. Any failure
    // stops the chain, and the clauses gathered so far still form nodes.
    void if_stmt() {
        // elif chains are flattened into a loop, then nested from the end.
        struct Clause {
            uint32_t start, test, body;
        };
        std::vector<Clause> clauses;
        uint32_t orelse = 0;
        const char* what = "'if' statement";
        for (;;) {
            // Each pass starts at the 'if' or 'elif' keyword, so every clause's node and line
            // number come from its own keyword.
            uint32_t start = tok().start;
            bump();
            uint32_t test = named_expression();
            if (failed_) break;
            if (!expect(K::Colon)) break;
            uint32_t body = block(what, start);
            clauses.push_back({start, test, body});
            if (failed_) break;
            if (at(K::KwElif)) {
                what = "'elif' statement";
                continue;
            }
            if (at(K::KwElse)) orelse = else_block();
            break;
        }
        if (clauses.empty()) return;
        // Every If in a chain ends where the whole statement ends, not where its own clause ends.
        uint32_t end = prev_end();
        uint32_t node = kNoNode;
        // Nodes are built from the last clause backwards. For "if a: … elif b: … else: …" it first
        // builds If(b, body_b, else_body), then If(a, body_a, [If_b]), so each elif becomes a
        // one-element orelse list.
        for (std::size_t i = clauses.size(); i-- > 0;) {
            uint32_t rest = orelse;
            if (node != kNoNode) {
                std::size_t m = mark();
                push(node);
                rest = make_list(m);
            }
            node = add(NodeKind::If, clauses[i].start, end, clauses[i].test, clauses[i].body, rest);
        }
        push(node);
    }

    uint32_t else_block() {
        uint32_t start = tok().start;
        bump();
        // On a missing ':' it returns 0, meaning no else body, and failed_ stays set.
        if (!expect(K::Colon)) return 0;
        return block("'else' statement", start);
    }

    void while_stmt() {
        uint32_t start = tok().start;
        bump();
        uint32_t test = named_expression();
        if (failed_ || !expect(K::Colon)) return;
        uint32_t body = block("'while' statement", start);
        // else is only looked at if the body parsed cleanly; a failed body leaves the rest of the
        // statement to skip_line.
        uint32_t orelse = (!failed_ && at(K::KwElse)) ? else_block() : 0;
        push(add(NodeKind::While, start, prev_end(), test, body, orelse));
    }

    // start is the 'async' token when the statement comes through async_stmt, while header stays
    // at 'for' for the line number in block messages.
    void for_stmt(uint32_t start, uint8_t flags) {
        uint32_t header = tok().start;
        bump();
        uint32_t target = target_list();
        if (failed_) return;
        if (!check_target(target, TargetContext::For)) return;
        if (!expect(K::KwIn)) return;
        uint32_t iter = star_expressions();
        if (failed_ || !expect(K::Colon)) return;
        uint32_t body = block("'for' statement", header);
        uint32_t orelse = (!failed_ && at(K::KwElse)) ? else_block() : 0;
        // kAsync in flags marks an async for; the orelse list is 0 when there is no else.
        push(add(NodeKind::For, start, prev_end(), target, iter, body, orelse, flags));
    }

    // star_targets, parsed as bitwise-or expressions so that "in" ends them.
    uint32_t target_list() {
        uint32_t start = tok().start;
        std::size_t m = mark();
        bool comma = false;
        for (;;) {
            push(star_target());
            if (failed_ || !at(K::Comma)) break;
            bump();
            comma = true;
            // A trailing comma is allowed: "for x, in y" makes a one-element Tuple, because comma
            // is already true when the loop stops at "in".
            if (!starts_expression()) break;
        }
        // Without any comma, the single target is returned as it is rather than wrapped in a
        // Tuple.
        if (!comma) {
            uint32_t only = scratch_.back();
            scratch_.pop_back();
            return only;
        }
        return add(NodeKind::Tuple, start, prev_end(), make_list(m));
    }

    uint32_t star_target() {
        if (at(K::Star)) {
            uint32_t start = tok().start;
            bump();
            // "**" is not a valid target, so a second '*' is reported instead of recursing.
            if (at(K::Star)) return error_expr();
            uint32_t v = star_target();
            return add(NodeKind::Starred, start, prev_end(), v);
        }
        // Parsing starts at the '|' level, so comparisons, including "in", end the target.
        return binary(5);
    }

    void with_stmt(uint32_t start, uint8_t flags) {
        uint32_t header = tok().start;
        bump();
        uint32_t items = 0;
        bool done = false;
        // A speculative parse that can be undone. The cursor, node count, pool size, scratch
        // height and error count are all saved so that everything added during the attempt can be
        // removed if it fails.
        if (at(K::LPar) && paren_items_ahead()) {
            // Parenthesised items, unless the parentheses only make one
            // expression ("with (yield):", "with (a, *b):").
            std::size_t save_p = p_, save_nodes = tree_.nodes.size(), save_pool = tree_.pool.size(),
                        save_scratch = scratch_.size(), save_errors = errors_.size();
            bump();
            std::size_t m = mark();
            for (;;) {
                push(with_item());
                if (failed_ || !eat(K::Comma)) break;
                if (at(K::RPar)) break;
            }
            // The attempt succeeds only when ')' is immediately followed by ':'. For "with (a,
            // b):" this takes the items branch.
            if (!failed_ && eat(K::RPar) && at(K::Colon)) {
                items = make_list(m);
                done = true;
            } else {
                // On failure everything the attempt added is removed and failed_ is cleared. For
                // example, "with (yield):" fails in expression() and is reparsed below, where
                // paren_atom accepts the yield.
                p_ = save_p;
                tree_.nodes.resize(save_nodes);
                tree_.pool.resize(save_pool);
                scratch_.resize(save_scratch);
                errors_.resize(save_errors);
                failed_ = false;
            }
        }
        if (!done) {
            std::size_t m = mark();
            // Unparenthesised items. Here a leading '(' belongs to the first expression, as in
            // "with (a, *b):" or "with (a).b:".
            for (;;) {
                push(with_item());
                if (failed_ || !eat(K::Comma)) break;
            }
            items = make_list(m);
        }
        if (failed_ || !expect(K::Colon)) return;
        uint32_t body = block("'with' statement", header);
        push(add(NodeKind::With, start, prev_end(), items, body, kNoNode, kNoNode, flags));
    }

    // At '(' after "with": does the matching ')' come right before ':'?
    bool paren_items_ahead() const {
        // Tracks all three bracket kinds together and stops at the end of the logical line. For
        // "with (a, b):" the matching ')' is followed by ':' and this returns true; for "with (a)
        // as b:" it is followed by "as" and returns false.
        int depth = 0;
        for (std::size_t i = p_; i < toks_.size(); ++i) {
            K k = toks_[i].kind;
            if (k == K::LPar || k == K::LSqb || k == K::LBrace) {
                ++depth;
            } else if (k == K::RPar || k == K::RSqb || k == K::RBrace) {
                if (--depth == 0) return i + 1 < toks_.size() && toks_[i + 1].kind == K::Colon;
            } else if (k == K::Newline || k == K::EndMarker) {
                return false;
            }
        }
        return false;
    }

    uint32_t with_item() {
        uint32_t start = tok().start;
        uint32_t e = expression();
        uint32_t target = kNoNode;
        if (!failed_ && eat(K::KwAs)) {
            // The target is parsed like a for target, so "with a as (b, c):" works.
            target = star_target();
            if (!failed_) check_target(target, TargetContext::With);
            // After the target only ',', ')' or ':' may follow; "with a as b c:" is reported at c.
            if (!failed_ && !at(K::Comma) && !at(K::RPar) && !at(K::Colon)) invalid();
        }
        return add(NodeKind::WithItem, start, prev_end(), e, target);
    }

    void try_stmt() {
        uint32_t start = tok().start;
        bump();
        if (!expect(K::Colon)) return;
        uint32_t body = block("'try' statement", start);
        if (failed_) return;
        std::size_t m = mark();
        // Counts plain and starred handlers so that mixing "except" and "except*" in one try can
        // be rejected at the first handler that mixes them.
        int plain = 0, star = 0;
        while (at(K::KwExcept)) {
            uint32_t hstart = tok().start;
            bump();
            bool is_star = eat(K::Star);
            (is_star ? star : plain)++;
            if (plain && star) {
                error_range(hstart, prev_end(), "cannot have both 'except' and 'except*' on the same 'try'");
                return;
            }
            uint32_t type = kNoNode, name = kNoNode;
            if (at(K::Colon)) {
                // A bare "except:" is allowed, but "except*:" needs a type.
                if (is_star) {
                    error_here("expected one or more exception types");
                    return;
                }
            } else {
                uint32_t tstart = tok().start;
                type = expression();
                if (failed_) return;
                // Unparenthesised exception types, as in "except A, B:", are packed into a Tuple
                // that spans from the first type to the last.
                if (at(K::Comma)) {
                    // Several types without parentheses, allowed without "as".
                    std::size_t tm = mark();
                    push(type);
                    while (eat(K::Comma)) {
                        push(expression());
                        if (failed_) return;
                    }
                    type = add(NodeKind::Tuple, tstart, prev_end(), make_list(tm));
                    if (at(K::KwAs)) {
                        error_range(tstart, prev_end(), "multiple exception types must be parenthesized when using 'as'");
                        return;
                    }
                }
                if (eat(K::KwAs)) name = expect_name();
            }
            if (failed_ || !expect(K::Colon)) return;
            uint32_t hbody = block(is_star ? "'except*' statement" : "'except' statement", hstart);
            // The handler's slots are type, name and body, with kStar marking except*. A bare
            // except keeps kNoNode for both type and name.
            push(add(NodeKind::ExceptHandler, hstart, prev_end(), type, name, hbody, kNoNode,
                     is_star ? kStar : 0));
            if (failed_) return;
        }
        uint32_t handlers = make_list(m);
        uint32_t orelse = 0, finalbody = 0;
        // else is accepted only after at least one handler. With no handlers, a following else is
        // left unconsumed and the check below reports the missing except or finally.
        if (handlers != 0 && at(K::KwElse)) {
            orelse = else_block();
            if (failed_) return;
        }
        if (at(K::KwFinally)) {
            uint32_t fstart = tok().start;
            bump();
            if (!expect(K::Colon)) return;
            finalbody = block("'finally' statement", fstart);
        } else if (handlers == 0) {
            error_here("expected 'except' or 'finally' block");
            return;
        }
        // kStar on the Try node records that its handlers are except* ones.
        push(add(NodeKind::Try, start, prev_end(), body, handlers, orelse, finalbody, star ? kStar : 0));
    }

    // Decorators are parsed one per line, each as a named expression followed by a newline. The
    // definition starts at the first '@', so its span covers the decorators.
    void decorated() {
        uint32_t start = tok().start;
        std::size_t m = mark();
        while (at(K::At)) {
            bump();
            push(named_expression());
            if (failed_) return;
            if (!eat(K::Newline)) {
                invalid();
                return;
            }
        }
        uint32_t decorators = make_list(m);
        if (at(K::KwDef)) return function_def(start, 0, decorators);
        if (at(K::KwClass)) return class_def(start, decorators);
        // "@d async def f" needs 'async' to be followed by 'def'; an async with or async for after
        // a decorator fails.
        if (at(K::KwAsync) && peek().kind == K::KwDef) {
            bump();
            return function_def(start, kAsync, decorators);
        }
        invalid();
    }

    // start is the 'async' token, so the def, for or with node spans from async, and kAsync marks
    // it.
    void async_stmt() {
        uint32_t start = tok().start;
        bump();
        if (at(K::KwDef)) return function_def(start, kAsync, 0);
        if (at(K::KwFor)) return for_stmt(start, kAsync);
        if (at(K::KwWith)) return with_stmt(start, kAsync);
        invalid();
    }

    // start may be a decorator or async position, while header is the 'def' token used in the
    // "expected an indented block" message.
    void function_def(uint32_t start, uint8_t flags, uint32_t decorators) {
        uint32_t header = tok().start;
        bump();
        uint32_t name = expect_name();
        if (failed_) return;
        if (at(K::LSqb)) type_params();
        if (failed_ || !expect(K::LPar)) return;
        // Parameters are only checked; the FunctionDef node keeps the name, the return annotation,
        // the body, the decorators and the flags.
        parameters(K::RPar, true);
        if (failed_ || !expect(K::RPar)) return;
        uint32_t returns = kNoNode;
        if (eat(K::RArrow)) returns = expression();
        if (failed_ || !expect(K::Colon)) return;
        uint32_t body = block("function definition", header);
        push(add(NodeKind::FunctionDef, start, prev_end(), name, returns, body, decorators, flags));
    }

    void class_def(uint32_t start, uint32_t decorators) {
        uint32_t header = tok().start;
        bump();
        uint32_t name = expect_name();
        if (failed_) return;
        if (at(K::LSqb)) type_params();
        if (failed_) return;
        if (eat(K::LPar)) {
            // The base-class arguments are checked with class-base rules, but the list is not kept
            // on the ClassDef.
            arguments(true);
            if (failed_) return;
        }
        if (!expect(K::Colon)) return;
        uint32_t body = block("class definition", header);
        push(add(NodeKind::ClassDef, start, prev_end(), name, kNoNode, body, decorators));
    }

    void type_params() {
        uint32_t open = tok().start;
        bump();
        // "[]" is reported from '[' through ']'.
        if (at(K::RSqb)) {
            error_range(open, tok().end, "Type parameter list cannot be empty");
            return;
        }
        for (;;) {
            if (eat(K::Star)) {
                expect_name();
                if (at(K::Colon)) {
                    error_here("cannot use bound with TypeVarTuple");
                    return;
                }
                // A TypeVarTuple default may itself be starred, as in "*Ts = *tuple[int]".
                if (!failed_ && eat(K::Equal)) star_expression();
            } else if (eat(K::DoubleStar)) {
                expect_name();
                if (at(K::Colon)) {
                    error_here("cannot use bound with ParamSpec");
                    return;
                }
                if (!failed_ && eat(K::Equal)) expression();
            } else {
                expect_name();
                if (!failed_ && eat(K::Colon)) expression();
                if (!failed_ && eat(K::Equal)) expression();
            }
            if (failed_ || !eat(K::Comma)) break;
            // A trailing comma before ']' is accepted.
            if (at(K::RSqb)) break;
        }
        if (!failed_) expect(K::RSqb);
    }

    // Parameters of def (annotations allowed) or lambda, up to `end`.
    void parameters(K end, bool annotations) {
        // Validates Python's parameter-order rules without keeping any nodes. star is 0 before any
        // '*', 1 after a bare '*', and 2 after "*args".
        bool seen_slash = false, seen_default = false, seen_kwargs = false;
        int star = 0;  // 0 none, 1 bare '*', 2 '*args'
        bool named_after_bare = false;
        int count = 0;
        // Only a var-positional annotation may be starred, as in "*args: *Ts". Lambdas pass
        // annotations=false, so in a lambda ':' is never taken as an annotation.
        auto annotation = [&](bool starred) {
            if (annotations && eat(K::Colon)) {
                if (starred && at(K::Star)) {
                    star_expression();
                } else {
                    expression();
                }
            }
        };
        while (!at(end) && !failed_) {
            uint32_t item = tok().start;
            if (at(K::Slash)) {
                // count includes '/' and '*' entries, so "def f(/)" is rejected but "def f(a, /)"
                // passes.
                if (count == 0) {
                    error_here("at least one argument must precede /");
                } else if (seen_slash) {
                    error_here("/ may appear only once");
                } else if (star) {
                    error_here("/ must be ahead of *");
                }
                bump();
                seen_slash = true;
            } else if (at(K::Star)) {
                if (seen_kwargs) {
                    error_here("arguments cannot follow var-keyword argument");
                } else if (star) {
                    error_here("* argument may appear only once");
                }
                bump();
                if (at(K::Name)) {
                    name_node();
                    annotation(true);
                    star = 2;
                    // "def f(*a=1)" is reported at the '='; the default itself is not parsed.
                    if (at(K::Equal)) error_here("var-positional argument cannot have default value");
                } else {
                    star = 1;
                    // A bare '*' must be followed by a comma and then a named parameter. "def
                    // f(*)", "def f(*,)" and "def f(*, **k)" are rejected. The error range runs
                    // from the '*' to the start of the token after it.
                    if (!at(K::Comma) || peek().kind == end || peek().kind == K::DoubleStar) {
                        error_range(item, tok().start, "named arguments must follow bare *");
                    }
                }
            } else if (at(K::DoubleStar)) {
                if (seen_kwargs) error_here("arguments cannot follow var-keyword argument");
                bump();
                expect_name();
                annotation(false);
                if (at(K::Equal)) error_here("var-keyword argument cannot have default value");
                seen_kwargs = true;
            } else if (at(K::Name)) {
                if (seen_kwargs) error_here("arguments cannot follow var-keyword argument");
                name_node();
                annotation(false);
                if (eat(K::Equal)) {
                    expression();
                    // Defaults after '*' are keyword-only and do not count, so "def f(a, *, b=1,
                    // c)" is valid.
                    if (!star) seen_default = true;
                } else if (!star && seen_default) {
                    // For "def f(a=1, b)" the error covers the b item.
                    error_range(item, prev_end(), "parameter without a default follows parameter with a default");
                }
                if (star == 1) named_after_bare = true;
            } else {
                invalid();
                return;
            }
            ++count;
            // Stops at the first item without a following comma; the caller then expects the
            // closing token.
            if (failed_ || !eat(K::Comma)) break;
        }
        (void)named_after_bare;
    }

    bool match_ahead() const {
        // "match" is a keyword only where a statement "match <subject>:" can
        // start; elsewhere it is a name ("match = re.match(...)").
        K next = peek().kind;
        // The token after "match" must be able to start an expression.
        switch (next) {
            case K::Name: case K::Number: case K::String: case K::FStringStart: case K::LPar: case K::LSqb:
            case K::LBrace: case K::Minus: case K::Plus: case K::Tilde: case K::Star: case K::KwNot:
            case K::KwLambda: case K::KwAwait: case K::KwNone: case K::KwTrue: case K::KwFalse:
            case K::Ellipsis:
                break;
            default:
                return false;
        }
        // The logical line must end with ':'.
        int depth = 0;
        // Scans to the end of the logical line while tracking bracket depth. "match x:" is a
        // statement, but "match(x)" ends with ')' rather than ':' and stays an expression.
        for (std::size_t i = p_ + 1; i < toks_.size(); ++i) {
            K k = toks_[i].kind;
            if (k == K::LPar || k == K::LSqb || k == K::LBrace) ++depth;
            if (k == K::RPar || k == K::RSqb || k == K::RBrace) --depth;
            if (k == K::Newline || k == K::EndMarker) return toks_[i - 1].kind == K::Colon && depth <= 0;
        }
        return false;
    }

    void match_stmt() {
        uint32_t start = tok().start;
        bump();
        uint32_t sstart = tok().start;
        // Starred subjects are accepted only as part of a tuple.
        uint32_t subject = star_named_expression();
        if (failed_) return;
        // "match a, b:" builds a Tuple subject, and a trailing comma before ':' is allowed.
        if (at(K::Comma)) {
            std::size_t m = mark();
            push(subject);
            while (eat(K::Comma)) {
                if (at(K::Colon)) break;
                push(star_named_expression());
                if (failed_) return;
            }
            subject = add(NodeKind::Tuple, sstart, prev_end(), make_list(m));
        } else if (nk(subject) == NodeKind::Starred) {
            // A lone "match *x:" is rejected at the starred subject.
            error_node(subject, "invalid syntax");
            return;
        }
        if (!expect(K::Colon)) return;
        if (!eat(K::Newline)) {
            invalid();
            return;
        }
        // As in block(), this error is pushed without setting failed_, so the Match node is still
        // built with no cases.
        if (!at(K::Indent)) {
            std::string msg = "expected an indented block after 'match' statement on line " +
                              std::to_string(line_of(start));
            errors_.push_back({std::move(msg), tok().start, tok().start});
            return;
        }
        bump();
        std::size_t m = mark();
        bool any = false;
        // Recovers one case at a time, like statements(): a broken case line is skipped and its
        // partial nodes are dropped, and the loop continues with the next case.
        while (!at(K::Dedent) && !at(K::EndMarker)) {
            std::size_t before = p_;
            std::size_t cm = mark();
            if (at_name("case")) {
                case_block();
                any = true;
            } else if (at(K::Indent)) {
                bump();
                Guard g(*this);
                if (!g.ok) break;
                statements(true);
                scratch_.resize(cm);
            } else {
                invalid();
            }
            if (failed_) {
                scratch_.resize(cm);
                skip_line();
                failed_ = false;
            }
            // Forces progress when an iteration consumed nothing, so a token that cannot be
            // skipped cannot stall the loop.
            if (p_ == before) bump();
        }
        eat(K::Dedent);
        // A match with no case blocks gets a zero-width error at 'match'. It is pushed directly,
        // so it is recorded even if a broken line already reported an error.
        if (!any) errors_.push_back({"invalid syntax", start, start});
        // The Match node keeps the subject and the list of MatchCase nodes.
        push(add(NodeKind::Match, start, prev_end(), subject, make_list(m)));
    }

    void case_block() {
        uint32_t start = tok().start;
        bump();
        // Patterns are validated but not stored; the MatchCase node holds only the guard and the
        // body.
        patterns();
        uint32_t guard = kNoNode;
        if (!failed_ && eat(K::KwIf)) guard = named_expression();
        if (failed_ || !expect(K::Colon)) return;
        uint32_t body = block("'case' statement", start);
        push(add(NodeKind::MatchCase, start, prev_end(), guard, body));
    }

    // ---- patterns (checked, not kept) ----
    enum class Pat { Star, Other };

    // "case a, *rest:" is accepted as an open sequence, with a trailing comma allowed before ':'
    // or 'if'. A lone "case *x:" is reported.
    void patterns() {
        Pat first = maybe_star_pattern();
        if (failed_) return;
        if (at(K::Comma)) {
            while (eat(K::Comma)) {
                if (at(K::Colon) || at(K::KwIf)) break;
                maybe_star_pattern();
                if (failed_) return;
            }
        } else if (first == Pat::Star) {
            invalid();
        }
    }

    // A star pattern must name its capture, as in "*rest" or "*_".
    Pat maybe_star_pattern() {
        if (eat(K::Star)) {
            expect_name();
            return Pat::Star;
        }
        pattern();
        return Pat::Other;
    }

    void pattern() {
        or_pattern();
        if (!failed_ && eat(K::KwAs)) {
            if (at_name("_")) {
                error_here("cannot use '_' as a target");
            } else if (!at(K::Name) || peek().kind == K::Dot || peek().kind == K::LPar) {
                error_here("invalid pattern target");
            } else {
                bump();
            }
        }
    }

    void or_pattern() {
        closed_pattern();
        while (!failed_ && eat(K::VBar)) closed_pattern();
    }

    // Whether a number is imaginary comes from a flag the tokenizer sets on the Number token.
    bool is_imaginary(const Token& t) const { return t.kind == K::Number && (t.flags & kNumImaginary); }

    // A signed number, possibly complex ("-1 + 2j").
    void number_pattern() {
        // One optional leading minus, then a number, then optionally '+' or '-' and an imaginary
        // number. "-1 + 2j" passes, "1j + 2j" fails on the left part and "1 + 2" fails on the
        // right part.
        eat(K::Minus);
        if (!at(K::Number)) return invalid();
        const Token& left = tok();
        bump();
        if (at(K::Plus) || at(K::Minus)) {
            if (is_imaginary(left)) {
                error_range(left.start, left.end, "real number required in complex literal");
                return;
            }
            bump();
            if (!at(K::Number)) return invalid();
            if (!is_imaginary(tok())) {
                error_here("imaginary number required in complex literal");
                return;
            }
            bump();
        }
    }

    void closed_pattern() {
        // Nested parentheses, brackets and braces inside patterns recurse through here, so the
        // depth cap also covers them.
        Guard g(*this);
        if (!g.ok) return;
        switch (kind()) {
            case K::Number:
            case K::Minus:
                return number_pattern();
            case K::String:
            case K::FStringStart: {
                uint32_t s = strings();
                // f-strings are rejected because a pattern needs a constant literal; ordinary
                // strings and bytes are accepted.
                if (!failed_ && nk(s) == NodeKind::FString) {
                    error_node(s, "patterns may only match literals and attribute lookups");
                }
                return;
            }
            case K::KwNone: case K::KwTrue: case K::KwFalse:
                bump();
                return;
            case K::Name: {
                // A name is a capture, or a dotted value pattern like "Color.RED"; a following '('
                // makes it a class pattern.
                bump();
                bool dotted = false;
                while (eat(K::Dot)) {
                    dotted = true;
                    expect_name();
                    if (failed_) return;
                }
                (void)dotted;
                if (eat(K::LPar)) class_pattern_args();
                return;
            }
            case K::LPar: {
                bump();
                // "()" is an empty sequence pattern. "(p)" is a group, "(p,)" is a sequence, and
                // "(*x)" is reported because a star needs a comma.
                if (eat(K::RPar)) return;
                Pat p = maybe_star_pattern();
                if (failed_) return;
                if (at(K::Comma)) {
                    while (eat(K::Comma)) {
                        if (at(K::RPar)) break;
                        maybe_star_pattern();
                        if (failed_) return;
                    }
                } else if (p == Pat::Star) {
                    return invalid();
                }
                expect(K::RPar);
                return;
            }
            case K::LSqb: {
                bump();
                // Square brackets always form a sequence, so "[*x]" is valid and a trailing comma
                // is allowed.
                while (!at(K::RSqb)) {
                    maybe_star_pattern();
                    if (failed_ || !eat(K::Comma)) break;
                }
                if (!failed_) expect(K::RSqb);
                return;
            }
            case K::LBrace:
                return mapping_pattern();
            default:
                return invalid();
        }
    }

    void mapping_pattern() {
        bump();
        bool rest = false;
        while (!at(K::RBrace) && !failed_) {
            // "**rest" must be the last entry: "{**r, 'a': 1}" is reported at the entry after it.
            if (rest) return invalid();
            if (eat(K::DoubleStar)) {
                // "**_" is rejected, and so is anything after "**" that is not a plain name.
                if (at_name("_") || !at(K::Name)) return invalid();
                bump();
                rest = true;
            } else {
                // Keys are literals or dotted value names.
                switch (kind()) {
                    case K::Number: case K::Minus: number_pattern(); break;
                    case K::String: case K::FStringStart: {
                        uint32_t s = strings();
                        if (!failed_ && nk(s) == NodeKind::FString) {
                            error_node(s, "patterns may only match literals and attribute lookups");
                        }
                        break;
                    }
                    case K::KwNone: case K::KwTrue: case K::KwFalse: bump(); break;
                    case K::Name:
                        // Bare name keys are rejected because a key must be a value, not a
                        // capture: "{x: 1}" fails, while "{C.x: 1}" is accepted.
                        if (peek().kind != K::Dot) return invalid();
                        bump();
                        while (eat(K::Dot)) expect_name();
                        break;
                    default: return invalid();
                }
                if (failed_ || !expect(K::Colon)) return;
                pattern();
            }
            if (failed_ || !eat(K::Comma)) break;
        }
        if (!failed_) expect(K::RBrace);
    }

    void class_pattern_args() {
        bool keyword = false;
        while (!at(K::RPar) && !failed_) {
            // "name=pattern" is a keyword pattern; both the name and the '=' are consumed before
            // the sub-pattern is parsed.
            if (at(K::Name) && peek().kind == K::Equal) {
                bump();
                bump();
                keyword = true;
                pattern();
            } else {
                if (keyword) {
                    uint32_t s = tok().start;
                    pattern();
                    // A positional pattern after a keyword pattern is parsed first so the error
                    // can cover its whole span, as in "C(x=1, y)".
                    if (!failed_) error_range(s, prev_end(), "positional patterns follow keyword patterns");
                    return;
                }
                pattern();
            }
            if (failed_ || !eat(K::Comma)) break;
        }
        if (!failed_) expect(K::RPar);
    }

    // ---- expressions ----
    bool starts_expression() const {
        // The token kinds that can begin an expression, including '*' for starred items. It
        // decides optional operands (return, yield), whether a trailing comma ends a list, and the
        // "forgot a comma" hint. yield is not included.
        switch (kind()) {
            case K::Name: case K::Number: case K::String: case K::FStringStart: case K::LPar: case K::LSqb:
            case K::LBrace: case K::Minus: case K::Plus: case K::Tilde: case K::Star: case K::KwNot:
            case K::KwLambda: case K::KwAwait: case K::KwNone: case K::KwTrue: case K::KwFalse:
            case K::Ellipsis:
                return true;
            default:
                return false;
        }
    }

    uint32_t star_expressions() {
        uint32_t start = tok().start;
        uint32_t first = star_expression();
        // A single expression is returned as it is; only a comma turns it into a Tuple.
        if (!at(K::Comma) || failed_) return first;
        std::size_t m = mark();
        push(first);
        while (eat(K::Comma)) {
            // A comma followed by something that cannot start an expression ends the list, so "x =
            // 1," gives a one-element Tuple.
            if (!starts_expression()) break;
            push(star_expression());
            if (failed_) break;
        }
        return add(NodeKind::Tuple, start, prev_end(), make_list(m));
    }

    // At "*": the starred operand of a display or an expression list.
    uint32_t starred_operand() {
        uint32_t start = tok().start;
        bump();
        uint32_t v = binary(5);
        return add(NodeKind::Starred, start, prev_end(), v);
    }

    uint32_t star_expression() { return at(K::Star) ? starred_operand() : expression(); }

    uint32_t star_named_expression() { return at(K::Star) ? starred_operand() : named_expression(); }

    uint32_t named_expression() {
        // Only a plain name directly followed by ':=' is an assignment target. The value is a
        // single expression, so "(x := 1, 2)" binds 1.
        if (at(K::Name) && peek().kind == K::ColonEqual) {
            uint32_t start = tok().start;
            uint32_t target = name_node();
            bump();
            uint32_t value = expression();
            return add(NodeKind::NamedExpr, start, prev_end(), target, value);
        }
        uint32_t e = expression();
        // Any other left side is reported: "(a.b := 1)" gives "cannot use assignment expressions
        // with expression".
        if (!failed_ && at(K::ColonEqual)) {
            const Node& n = nd(e);
            error_node(e, std::string("cannot use assignment expressions with ") +
                              describe(n, tree_.source.substr(n.start, n.end - n.start)));
        }
        return e;
    }

    uint32_t expression() {
        Guard g(*this);
        // Past the depth cap an empty Error node is returned without consuming anything; the Guard
        // has already reported.
        if (!g.ok) return add(NodeKind::Error, prev_end(), prev_end());
        if (at(K::KwLambda)) return lambda();
        uint32_t start = tok().start;
        uint32_t body = binary(1);
        // A conditional needs both "if" and "else". Its test is parsed at the or level, and its
        // else branch recurses into expression(), which makes "a if b else c if d else e" nest to
        // the right.
        if (!at(K::KwIf) || failed_) return body;
        bump();
        uint32_t test = binary(1);
        if (failed_) return test;
        if (!eat(K::KwElse)) {
            // "a if b" without an else is reported over the whole span, and an Error node replaces
            // the expression.
            error_range(start, prev_end(), "expected 'else' after 'if' expression");
            return add(NodeKind::Error, start, prev_end());
        }
        uint32_t orelse = expression();
        return add(NodeKind::IfExp, start, prev_end(), body, test, orelse);
    }

    uint32_t lambda() {
        uint32_t start = tok().start;
        bump();
        // Lambda parameters use the def checks without annotations, so the ':' ends the parameter
        // list.
        parameters(K::Colon, false);
        if (failed_ || !expect(K::Colon)) return add(NodeKind::Error, start, prev_end());
        uint32_t body = expression();
        // "lambda: x := 1" is rejected over the whole lambda.
        if (!failed_ && at(K::ColonEqual)) error_range(start, prev_end(), "cannot use assignment expressions with lambda");
        return add(NodeKind::Lambda, start, prev_end(), body);
    }

    // Binding power of a binary operator at the current token, or 0.
    int binary_power() const {
        switch (kind()) {
            case K::KwOr: return 1;
            case K::KwAnd: return 2;
            case K::Less: case K::Greater: case K::EqEqual: case K::NotEqual: case K::LessEqual:
            case K::GreaterEqual: case K::KwIn: case K::KwIs:
                return 4;
            case K::KwNot: return peek().kind == K::KwIn ? 4 : 0;
            case K::VBar: return 5;
            case K::Circumflex: return 6;
            case K::Amper: return 7;
            case K::LeftShift: case K::RightShift: return 8;
            case K::Plus: case K::Minus: return 9;
            case K::Star: case K::Slash: case K::DoubleSlash: case K::Percent: case K::At: return 10;
            default: return 0;
        }
    }

    // Operators binding at least as tightly as `min`: 1 or, 2 and, 3 not,
    // 4 comparisons, 5 |, 6 ^, 7 &, 8 shifts, 9 + -, 10 * / // % @.
    uint32_t binary(int min) {
        uint32_t start = tok().start;
        uint32_t left;
        // Prefix 'not' applies only when the minimum allows level 3. Its operand is parsed from
        // level 3, so "not a == b" is not (a == b), and "a == not b" is rejected because a
        // comparison's right side starts at level 5.
        if (min <= 3 && at(K::KwNot)) {
            Guard g(*this);
            if (!g.ok) return add(NodeKind::Error, start, start);
            bump();
            uint32_t operand = binary(3);
            left = add(NodeKind::UnaryOp, start, prev_end(), operand);
        } else {
            left = unary();
        }
        for (;;) {
            if (failed_) return left;
            int power = binary_power();
            if (power == 0 || power < min) return left;
            // The two-token operators "not in" and "is not" consume their first token here; the
            // shared bump below then consumes the second.
            if (at(K::KwNot) || (at(K::KwIs) && peek().kind == K::KwNot)) bump();
            bump();
            // Comparisons parse their right side at level 5, so "a < b < c" loops back here and
            // builds Compare(Compare(a, b), c). Other operators use power+1 to associate to the
            // left.
            uint32_t right = binary(power == 4 ? 5 : power + 1);
            // 'or' and 'and' make BoolOp nodes, comparisons make Compare nodes, and every other
            // operator makes a BinOp.
            NodeKind k = power <= 2 ? NodeKind::BoolOp : power == 4 ? NodeKind::Compare : NodeKind::BinOp;
            left = add(k, start, prev_end(), left, right);
        }
    }

    uint32_t unary() {
        // Prefix '+', '-' and '~' recurse into unary(), so their operand includes any power: "-2
        // ** 2" is -(2 ** 2).
        if (at(K::Plus) || at(K::Minus) || at(K::Tilde)) {
            uint32_t start = tok().start;
            Guard g(*this);
            if (!g.ok) return add(NodeKind::Error, start, start);
            bump();
            uint32_t operand = unary();
            return add(NodeKind::UnaryOp, start, prev_end(), operand);
        }
        uint32_t start = tok().start;
        uint32_t base;
        // await binds to a primary, so "await f() ** 2" raises the awaited value to the power.
        if (at(K::KwAwait)) {
            bump();
            uint32_t v = primary();
            base = add(NodeKind::Await, start, prev_end(), v);
        } else {
            base = primary();
        }
        if (!failed_ && at(K::DoubleStar)) {
            Guard g(*this);
            if (!g.ok) return base;
            bump();
            // The exponent is parsed with unary(), which makes '**' associate to the right and
            // allows signs: "a ** b ** c" is a ** (b ** c), and "2 ** -1" parses.
            uint32_t exp = unary();
            base = add(NodeKind::BinOp, start, prev_end(), base, exp);
        }
        return base;
    }

    uint32_t primary() {
        // Every postfix node shares the atom's start, so in "a.b(c)[d]" each wrapping node spans
        // from a.
        uint32_t start = tok().start;
        uint32_t e = atom();
        for (;;) {
            if (failed_) return e;
            if (at(K::Dot)) {
                bump();
                uint32_t attr = expect_name();
                e = add(NodeKind::Attribute, start, prev_end(), e, attr);
            } else if (at(K::LPar)) {
                bump();
                uint32_t args = arguments(false);
                e = add(NodeKind::Call, start, prev_end(), e, args);
            } else if (at(K::LSqb)) {
                bump();
                uint32_t s = slices();
                e = add(NodeKind::Subscript, start, prev_end(), e, s);
            } else {
                return e;
            }
        }
    }

    // Call arguments after '(' up to and including ')'.
    uint32_t arguments(bool class_bases) {
        std::size_t m = mark();
        bool seen_keyword = false, seen_dstar = false;
        int count = 0;
        while (!at(K::RPar) && !failed_) {
            uint32_t start = tok().start;
            uint32_t arg;
            if (at(K::Star)) {
                bump();
                uint32_t v = expression();
                arg = add(NodeKind::Starred, start, prev_end(), v);
                if (!failed_ && at(K::KwFor)) {
                    error_node(arg, "iterable unpacking cannot be used in comprehension");
                } else if (seen_dstar) {
                    error_node(arg, "iterable argument unpacking follows keyword argument unpacking");
                }
            } else if (at(K::DoubleStar)) {
                bump();
                uint32_t v = expression();
                // "**m" becomes a Keyword with no name.
                arg = add(NodeKind::Keyword, start, prev_end(), kNoNode, v);
                seen_dstar = true;
            } else if (at(K::Name) && peek().kind == K::Equal) {
                uint32_t name = name_node();
                bump();
                uint32_t v = expression();
                arg = add(NodeKind::Keyword, start, prev_end(), name, v);
                seen_keyword = true;
            } else {
                arg = named_expression();
                if (failed_) break;
                if (at(K::KwFor) || (at(K::KwAsync) && peek().kind == K::KwFor)) {
                    arg = comprehension(NodeKind::GeneratorExp, start, arg, kNoNode);
                    if (failed_) break;
                    if (class_bases) {
                        error_node(arg, "invalid syntax");
                        break;
                    }
                    // A bare generator must be the only argument: "f(x for x in y)" passes, but
                    // "f(a, x for x in y)" and "f(x for x in y, b)" are rejected.
                    if (count > 0 || !at(K::RPar)) {
                        error_node(arg, "Generator expression must be parenthesized");
                        break;
                    }
                } else if (at(K::Equal)) {
                    const Node& n = nd(arg);
                    std::string_view t = tree_.source.substr(n.start, n.end - n.start);
                    // "f(True=1)" gets "cannot assign to True". Other non-name left sides, such as
                    // "f(a.b=1)", get the '==' hint, with the range extended through the '='.
                    if (n.kind == NodeKind::Constant && (t == "True" || t == "False" || t == "None")) {
                        error_node(arg, "cannot assign to " + std::string(t));
                    } else {
                        error_range(n.start, tok().end,
                                    "expression cannot contain assignment, perhaps you meant \"==\"?");
                    }
                    break;
                } else if (seen_dstar) {
                    error_node(arg, "positional argument follows keyword argument unpacking");
                } else if (seen_keyword) {
                    error_node(arg, "positional argument follows keyword argument");
                }
            }
            push(arg);
            ++count;
            if (failed_ || !eat(K::Comma)) break;
        }
        uint32_t list = make_list(m);
        // On a failure the ')' is left unconsumed, so the statement loop's skip_line can
        // resynchronise.
        if (!failed_) expect(K::RPar);
        return list;
    }

    // "a[1:2, 3]" produces a Tuple holding a Slice and a Constant, and a trailing comma before ']'
    // is allowed. The closing ']' is consumed here.
    uint32_t slices() {
        uint32_t start = tok().start;
        uint32_t first = slice_item();
        if (failed_) return first;
        if (at(K::Comma)) {
            std::size_t m = mark();
            push(first);
            while (eat(K::Comma)) {
                if (at(K::RSqb)) break;
                push(slice_item());
                if (failed_) break;
            }
            first = add(NodeKind::Tuple, start, prev_end(), make_list(m));
        }
        if (!failed_) expect(K::RSqb);
        return first;
    }

    uint32_t slice_item() {
        uint32_t start = tok().start;
        // "a[*x]" is accepted as a starred subscript.
        if (at(K::Star)) {
            bump();
            uint32_t v = expression();
            return add(NodeKind::Starred, start, prev_end(), v);
        }
        uint32_t lower = kNoNode;
        if (!at(K::Colon)) {
            lower = named_expression();
            if (failed_ || !at(K::Colon)) return lower;
            // An unparenthesised walrus cannot be a slice bound: "a[x := 1]" is accepted, but "a[x
            // := 1:2]" is reported.
            if (nk(lower) == NodeKind::NamedExpr && !(nd(lower).flags & kParenthesized)) {
                invalid();
                return lower;
            }
        }
        bump();
        uint32_t upper = kNoNode, step = kNoNode;
        // Each bound may be omitted. "a[:]" keeps kNoNode in all three slots, and "a[1::2]" leaves
        // only upper empty.
        if (!at(K::Colon) && !at(K::Comma) && !at(K::RSqb)) upper = expression();
        if (!failed_ && eat(K::Colon)) {
            if (!at(K::Comma) && !at(K::RSqb)) step = expression();
        }
        return add(NodeKind::Slice, start, prev_end(), lower, upper, step);
    }

    uint32_t atom() {
        const Token& t = tok();
        switch (t.kind) {
            case K::Name: return name_node();
            case K::Number:
            case K::KwNone:
            case K::KwTrue:
            case K::KwFalse:
            case K::Ellipsis:
                bump();
                // Constant nodes have no children; describe and the error checks tell True, None
                // and numbers apart by source text.
                return add(NodeKind::Constant, t.start, t.end);
            case K::String:
            case K::FStringStart:
                return strings();
            case K::LPar: return paren_atom();
            case K::LSqb: return list_atom();
            case K::LBrace: return brace_atom();
            default:
                // Any token that cannot start an atom is reported and left unconsumed.
                return error_expr();
        }
    }

    // Adjacent literals concatenate; bytes mix with nothing else, and
    // t-strings only with t-strings.
    uint32_t strings() {
        uint32_t start = tok().start;
        bool bytes = false, text = false, tstr = false, other = false, formatted = false;
        // Each String or FStringStart token contributes its byte and t-string flags. So "b'a' 'c'"
        // mixes bytes with text, and "t'x' 'y'" mixes a t-string with a plain string.
        while (at(K::String) || at(K::FStringStart)) {
            uint8_t f = tok().flags;
            if (f & kStrBytes) {
                bytes = true;
            } else {
                text = true;
            }
            if (f & kStrT) {
                tstr = true;
            } else {
                other = true;
            }
            if (at(K::String)) {
                bump();
            } else {
                formatted = true;
                fstring();
                // On a failure inside an f-string the whole concatenation becomes an Error node.
                if (failed_) return add(NodeKind::Error, start, prev_end());
            }
        }
        uint32_t end = prev_end();
        if (bytes && text) {
            error_range(start, end, "cannot mix bytes and nonbytes literals");
        } else if (tstr && other) {
            error_range(start, end, "cannot mix t-string literals with string or bytes literals");
        }
        // Any formatted part makes the whole run an FString node. Otherwise it is a Constant
        // flagged kBytes or kString, with no children.
        if (formatted) return add(NodeKind::FString, start, end);
        return add(NodeKind::Constant, start, end, kNoNode, kNoNode, kNoNode, kNoNode, bytes ? kBytes : kString);
    }

    // An f-string is a token run of literal FStringMiddle parts and '{' replacement fields, ending
    // at FStringEnd. Any other token ends it with an error.
    void fstring() {
        bump();  // FStringStart
        for (;;) {
            if (failed_) return;
            switch (kind()) {
                case K::FStringMiddle: bump(); break;
                case K::LBrace: replacement_field(); break;
                case K::FStringEnd: bump(); return;
                default: invalid(); return;
            }
        }
    }

    void replacement_field() {
        // Nested fields inside format specs recurse through replacement_field, so a guard bounds
        // that recursion too.
        Guard g(*this);
        if (!g.ok) return;
        bump();  // '{'
        if (at(K::RBrace) || at(K::Exclamation) || at(K::Colon) || at(K::Equal)) {
            // The error names the token found where an expression was expected: "f'{}'" gives
            // "valid expression required before '}'".
            error_here("f-string: valid expression required before '" + std::string(text(tok())) + "'");
            return;
        }
        if (at(K::KwYield)) {
            yield_expr();
        } else {
            // The field's expression is parsed for errors only; it is not attached to the FString
            // node.
            star_expressions();
        }
        if (failed_) return;
        // Accepts the "=" debugging specifier, as in "f'{x=}'".
        eat(K::Equal);
        if (at(K::Exclamation)) {
            uint32_t bang = tok().end;
            bump();
            // The conversion must touch the '!': "{x!r}" passes, but "{x! r}" is reported because
            // the name does not start where the '!' ends.
            if (!at(K::Name) || tok().start != bang) {
                error_here("f-string: missing conversion character");
                return;
            }
            std::string_view c = text(tok());
            if (c != "s" && c != "r" && c != "a") {
                error_here("f-string: invalid conversion character '" + std::string(c) +
                           "': expected 's', 'r', or 'a'");
                return;
            }
            bump();
        }
        // The format spec after ':' can contain literal parts and nested fields, as in
        // "f'{x:{w}}'".
        if (eat(K::Colon)) {
            for (;;) {
                if (at(K::FStringMiddle)) {
                    bump();
                } else if (at(K::LBrace)) {
                    replacement_field();
                    if (failed_) return;
                } else {
                    break;
                }
            }
        }
        if (!eat(K::RBrace)) {
            // error_here with an Error token only sets failed_, so the tokenizer's own message
            // stands.
            if (at(K::Error)) return error_here("");
            error_here("f-string: expecting '}'");
        }
    }

    bool at_comprehension() const { return at(K::KwFor) || (at(K::KwAsync) && peek().kind == K::KwFor); }

    // Parses one or more "for … in … if …" clauses. The iterable and each condition are parsed at
    // the or level, so an unparenthesised conditional or lambda ends them. The returned node keeps
    // only elt and value.
    uint32_t comprehension(NodeKind k, uint32_t start, uint32_t elt, uint32_t value) {
        while (at_comprehension() && !failed_) {
            eat(K::KwAsync);
            bump();
            uint32_t target = target_list();
            if (failed_) break;
            if (!check_target(target, TargetContext::For)) break;
            if (!expect(K::KwIn)) break;
            binary(1);
            while (!failed_ && eat(K::KwIf)) binary(1);
        }
        return add(k, start, prev_end(), elt, value);
    }

    uint32_t paren_atom() {
        Guard g(*this);
        uint32_t start = tok().start;
        if (!g.ok) return add(NodeKind::Error, start, start);
        bump();
        // "()" is an empty Tuple, flagged kParenthesized and holding list 0.
        if (eat(K::RPar)) return add(NodeKind::Tuple, start, prev_end(), 0, kNoNode, kNoNode, kNoNode, kParenthesized);
        if (at(K::KwYield)) {
            uint32_t y = yield_expr();
            if (!failed_) expect(K::RPar);
            // The flag lets bad_target and the message text treat "(yield)" as a parenthesised
            // form.
            nd(y).flags |= kParenthesized;
            return y;
        }
        uint32_t first = star_named_expression();
        if (failed_) return first;
        if (at_comprehension()) {
            if (nk(first) == NodeKind::Starred) {
                error_node(first, "iterable unpacking cannot be used in comprehension");
                return first;
            }
            uint32_t c = comprehension(NodeKind::GeneratorExp, start, first, kNoNode);
            if (!failed_) expect(K::RPar);
            // The generator's end is moved out to cover the closing ')'.
            nd(c).end = prev_end();
            return c;
        }
        // "(a,)" and "(a, *b)" become flagged Tuples, and a trailing comma is allowed.
        if (at(K::Comma)) {
            std::size_t m = mark();
            push(first);
            while (eat(K::Comma)) {
                if (at(K::RPar)) break;
                push(star_named_expression());
                if (failed_) break;
            }
            uint32_t list = make_list(m);
            if (!failed_) expect(K::RPar);
            return add(NodeKind::Tuple, start, prev_end(), list, kNoNode, kNoNode, kNoNode, kParenthesized);
        }
        if (!expect(K::RPar)) return first;
        // "(*a)" is rejected; a starred item needs a comma to form a tuple.
        if (nk(first) == NodeKind::Starred) {
            error_node(first, "cannot use starred expression here");
            return first;
        }
        // The inner node carries kParenthesized, which the target, slice and dict-key checks use
        // to tell "(x := 1)" from a bare walrus.
        nd(first).flags |= kParenthesized;
        return first;
    }

    uint32_t list_atom() {
        Guard g(*this);
        uint32_t start = tok().start;
        if (!g.ok) return add(NodeKind::Error, start, start);
        bump();
        // "[]" is a List holding list 0.
        if (eat(K::RSqb)) return add(NodeKind::List, start, prev_end(), 0);
        uint32_t first = star_named_expression();
        if (failed_) return first;
        if (at_comprehension()) {
            if (nk(first) == NodeKind::Starred) {
                error_node(first, "iterable unpacking cannot be used in comprehension");
                return first;
            }
            uint32_t c = comprehension(NodeKind::ListComp, start, first, kNoNode);
            if (!failed_) expect(K::RSqb);
            nd(c).end = prev_end();
            return c;
        }
        std::size_t m = mark();
        push(first);
        while (eat(K::Comma)) {
            if (at(K::RSqb)) break;
            push(star_named_expression());
            if (failed_) break;
        }
        uint32_t list = make_list(m);
        if (!failed_) expect(K::RSqb);
        return add(NodeKind::List, start, prev_end(), list);
    }

    // The first item decides between dict and set: "{**a}" or "{k: v}" makes a dict, while "{a}"
    // makes a set, and "{}" is an empty Dict. The items are parsed only for checking; the Dict and
    // Set nodes keep no children.
    uint32_t brace_atom() {
        Guard g(*this);
        uint32_t start = tok().start;
        if (!g.ok) return add(NodeKind::Error, start, start);
        bump();
        if (eat(K::RBrace)) return add(NodeKind::Dict, start, prev_end());
        bool dict;
        if (at(K::DoubleStar)) {
            uint32_t s = tok().start;
            bump();
            binary(5);
            if (failed_) return add(NodeKind::Error, start, prev_end());
            if (at_comprehension()) {
                error_range(s, prev_end(), "dict unpacking cannot be used in dict comprehension");
                return add(NodeKind::Error, start, prev_end());
            }
            dict = true;
        } else {
            uint32_t first = star_named_expression();
            if (failed_) return first;
            if (at(K::Colon) && nk(first) != NodeKind::Starred) {
                // An unparenthesised walrus cannot be a dict key: "{x := 1: 2}" is reported, but
                // "{(x := 1): 2}" passes.
                if (nk(first) == NodeKind::NamedExpr && !(nd(first).flags & kParenthesized)) {
                    invalid();
                    return first;
                }
                bump();
                expression();
                if (failed_) return first;
                if (at_comprehension()) {
                    // A DictComp keeps only the key expression as elt; the value expression is
                    // parsed but not linked.
                    uint32_t c = comprehension(NodeKind::DictComp, start, first, kNoNode);
                    if (!failed_) expect(K::RBrace);
                    nd(c).end = prev_end();
                    return c;
                }
                dict = true;
            } else {
                if (at_comprehension()) {
                    if (nk(first) == NodeKind::Starred) {
                        error_node(first, "iterable unpacking cannot be used in comprehension");
                        return first;
                    }
                    uint32_t c = comprehension(NodeKind::SetComp, start, first, kNoNode);
                    if (!failed_) expect(K::RBrace);
                    nd(c).end = prev_end();
                    return c;
                }
                dict = false;
            }
        }
        // The remaining items follow the first item's kind. In a dict each entry is either
        // "**expr" or "key: value", and a missing ':' is reported at the token after the key.
        while (!failed_ && eat(K::Comma)) {
            if (at(K::RBrace)) break;
            if (dict) {
                if (eat(K::DoubleStar)) {
                    binary(5);
                } else {
                    expression();
                    if (failed_) break;
                    if (!at(K::Colon)) {
                        error_here("':' expected after dictionary key");
                        break;
                    }
                    bump();
                    expression();
                }
            } else {
                star_named_expression();
            }
        }
        if (!failed_) expect(K::RBrace);
        return add(dict ? NodeKind::Dict : NodeKind::Set, start, prev_end());
    }

    uint32_t yield_expr() {
        uint32_t start = tok().start;
        bump();
        // "yield from" requires a single expression.
        if (eat(K::KwFrom)) {
            uint32_t v = expression();
            return add(NodeKind::YieldFrom, start, prev_end(), v);
        }
        // A bare "yield" stores kNoNode; "yield a, b" yields a tuple.
        uint32_t v = starts_expression() ? star_expressions() : kNoNode;
        return add(NodeKind::Yield, start, prev_end(), v);
    }
};

}  // namespace

// Tokenizes and then parses the source. The tokenizer's and the parser's errors are then merged:
// parser errors inside unclosed-bracket regions are dropped, the rest are sorted by offset, and
// only the first error at each offset is kept.
ParseResult parse_module(std::string_view source, Work* work) {
    ParseResult result;
    // Offsets are 32-bit: anything beyond that is cut off.
    if (source.size() > UINT32_MAX - 16) source = source.substr(0, UINT32_MAX - 16);
    result.tree.source = source;
    Tokens tokens = tokenize(source, work);
    // The tokenizer's errors come first, and from_tokenizer marks where the parser's errors begin.
    std::vector<SyntaxError> errors = std::move(tokens.errors);
    std::size_t from_tokenizer = errors.size();
    Parser(source, tokens.tokens, result.tree, errors, work).parse();
    // Inside an unclosed bracket the parser sees a broken token stream, so its errors there are
    // removed and only the tokenizer's report remains. Tokenizer errors are never removed.
    if (!tokens.unclosed.empty()) {
        // The regions are disjoint and in source order.
        const auto& regions = tokens.unclosed;
        // Finds the last region whose start is at or before the error's start, then tests the
        // error against that region's end, inclusive. With regions (10,50) and (80,120), an error
        // at 60 checks (10,50) and stays, while an error at 30 is dropped.
        auto inside = [&](const SyntaxError& e) {
            auto it = std::upper_bound(regions.begin(), regions.end(), e.start,
                                       [](uint32_t v, const std::pair<uint32_t, uint32_t>& r) { return v < r.first; });
            return it != regions.begin() && e.start <= std::prev(it)->second;
        };
        errors.erase(std::remove_if(errors.begin() + static_cast<std::ptrdiff_t>(from_tokenizer), errors.end(), inside),
                     errors.end());
    }
    // A stable sort keeps tokenizer errors ahead of parser errors that start at the same offset.
    std::stable_sort(errors.begin(), errors.end(),
                     [](const SyntaxError& a, const SyntaxError& b) { return a.start < b.start; });
    for (auto& e : errors) {
        // Only the first error at each offset survives, so a tokenizer error wins a tie and a
        // second message at the same spot is dropped.
        if (!result.errors.empty() && result.errors.back().start == e.start) continue;
        result.errors.push_back(std::move(e));
    }
    return result;
}

}  // namespace tolvane::python_syntax
