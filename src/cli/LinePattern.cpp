#include "cli/LinePattern.h"

#include <cctype>
#include <cstring>
#include <memory>

namespace pellomar::cli {

namespace {

constexpr int kMostRepeats = 1000;
constexpr std::size_t kMostInstructions = 20000;

using Set = std::bitset<256>;

bool isWordByte(unsigned char c)
{
    return std::isalnum(c) || c == '_';
}

Set classSet(int (*test)(int))
{
    Set s;
    for (int c = 0; c < 128; ++c) {
        if (test(c))
            s.set(std::size_t(c));
    }
    return s;
}

Set wordSet()
{
    Set s;
    for (int c = 0; c < 128; ++c) {
        if (isWordByte(static_cast<unsigned char>(c)))
            s.set(std::size_t(c));
    }
    return s;
}

// The class a backslash and this letter name (\d \w \s and capitals), if any.
std::optional<Set> escapeClass(char c)
{
    Set s;
    switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'd':
        s = classSet([](int ch) { return std::isdigit(ch); });
        break;
    case 'w':
        s = wordSet();
        break;
    case 's':
        s = classSet([](int ch) { return std::isspace(ch); });
        break;
    default:
        return std::nullopt;
    }
    return std::isupper(static_cast<unsigned char>(c)) ? ~s : s;
}

std::optional<Set> posixClass(std::string_view name)
{
    struct Entry {
        const char* name;
        int (*test)(int);
    };
    static const Entry classes[] = {
        { "alnum", [](int c) { return std::isalnum(c); } },
        { "alpha", [](int c) { return std::isalpha(c); } },
        { "blank", [](int c) { return int(c == ' ' || c == '\t'); } },
        { "cntrl", [](int c) { return std::iscntrl(c); } },
        { "digit", [](int c) { return std::isdigit(c); } },
        { "graph", [](int c) { return std::isgraph(c); } },
        { "lower", [](int c) { return std::islower(c); } },
        { "print", [](int c) { return std::isprint(c); } },
        { "punct", [](int c) { return std::ispunct(c); } },
        { "space", [](int c) { return std::isspace(c); } },
        { "upper", [](int c) { return std::isupper(c); } },
        { "xdigit", [](int c) { return std::isxdigit(c); } },
    };
    for (const Entry& e : classes) {
        if (name == e.name)
            return classSet(e.test);
    }
    return std::nullopt;
}

struct Node {
    enum class Kind {
        Empty,
        Set,
        LineStart,
        LineEnd,
        WordEdge,
        NotWordEdge,
        WordStart,
        WordEnd,
        Concat,
        Either,
        Repeat
    };
    Kind kind = Kind::Empty;
    Set set;
    std::vector<std::unique_ptr<Node>> parts;
    int least = 0;
    int most = -1; // -1: no bound
};

using NodePtr = std::unique_ptr<Node>;

NodePtr node(Node::Kind kind)
{
    auto n = std::make_unique<Node>();
    n->kind = kind;
    return n;
}

} // namespace

// Reads a pattern into a tree, then lays the tree out as the machine's
// program. Errors name the character where the pattern went wrong.
class PatternCompiler {
public:
    PatternCompiler(std::string_view text, bool ignoreCase)
        : text_(text)
        , ignoreCase_(ignoreCase)
    {
    }

    std::optional<LinePattern> compile(std::string& why, std::size_t offset)
    {
        NodePtr tree = either();
        if (error_.empty() && at_ < text_.size())
            fail("')' without its '('");
        if (error_.empty())
            emit(*tree);
        if (error_.empty() && out_.program_.size() > kMostInstructions)
            error_ = "the pattern is too large";
        if (!error_.empty()) {
            why = error_
                + (errorAt_ != std::string::npos
                        ? " (at character " + std::to_string(offset + errorAt_ + 1) + ")"
                        : "");
            return std::nullopt;
        }
        out_.program_.push_back({ LinePattern::Instruction::Op::Match, 0, 0 });
        return std::move(out_);
    }

private:
    using Op = LinePattern::Instruction::Op;

    void fail(std::string message)
    {
        if (error_.empty()) {
            error_ = std::move(message);
            errorAt_ = at_;
        }
    }
    bool more() const { return error_.empty() && at_ < text_.size(); }
    char peek() const { return text_[at_]; }

    NodePtr either()
    {
        auto alternatives = node(Node::Kind::Either);
        alternatives->parts.push_back(sequence());
        while (more() && peek() == '|') {
            ++at_;
            alternatives->parts.push_back(sequence());
        }
        if (alternatives->parts.size() == 1)
            return std::move(alternatives->parts.front());
        return alternatives;
    }

    NodePtr sequence()
    {
        auto all = node(Node::Kind::Concat);
        while (more() && peek() != '|' && peek() != ')')
            all->parts.push_back(repeated());
        return all;
    }

    NodePtr repeated()
    {
        NodePtr atom = this->atom();
        while (more()) {
            const char c = peek();
            int least = 0, most = -1;
            if (c == '*') {
                ++at_;
            } else if (c == '+') {
                ++at_;
                least = 1;
            } else if (c == '?') {
                ++at_;
                most = 1;
            } else if (c == '{') {
                if (!interval(least, most))
                    return atom;
            } else {
                break;
            }
            auto r = node(Node::Kind::Repeat);
            r->least = least;
            r->most = most;
            r->parts.push_back(std::move(atom));
            atom = std::move(r);
        }
        return atom;
    }

    // {n}, {n,} or {n,m} after an atom.
    bool interval(int& least, int& most)
    {
        const std::size_t start = at_++;
        auto number = [&](int& out) {
            const std::size_t from = at_;
            long long n = 0;
            while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))
                && n <= kMostRepeats)
                n = n * 10 + (text_[at_++] - '0');
            out = int(n);
            return at_ > from;
        };
        bool ok = number(least);
        most = least;
        if (ok && at_ < text_.size() && text_[at_] == ',') {
            ++at_;
            if (at_ < text_.size() && text_[at_] == '}')
                most = -1;
            else
                ok = number(most);
        }
        ok = ok && at_ < text_.size() && text_[at_] == '}';
        if (!ok) {
            at_ = start;
            fail("'{' must begin a repeat count such as {3} or {2,5} (\\{ is the character)");
            return false;
        }
        ++at_;
        if (least > kMostRepeats || most > kMostRepeats || (most >= 0 && most < least)) {
            at_ = start;
            fail("a repeat count must be at most " + std::to_string(kMostRepeats)
                + ", and {n,m} needs n <= m");
            return false;
        }
        return true;
    }

    NodePtr literal(unsigned char c)
    {
        auto n = node(Node::Kind::Set);
        n->set.set(c);
        return n;
    }

    NodePtr atom()
    {
        const char c = peek();
        switch (c) {
        case '(': {
            const std::size_t open = at_++;
            NodePtr inner = either();
            if (!more() || peek() != ')') {
                if (error_.empty()) {
                    at_ = open;
                    fail("'(' without its ')'");
                }
                return inner;
            }
            ++at_;
            return inner;
        }
        case '[':
            return bracket();
        case '.': {
            ++at_;
            auto n = node(Node::Kind::Set);
            n->set.set();
            return n;
        }
        case '^':
            ++at_;
            return node(Node::Kind::LineStart);
        case '$':
            ++at_;
            return node(Node::Kind::LineEnd);
        case '*':
        case '+':
        case '?':
            fail(std::string("nothing before '") + c + "' to repeat (\\" + c + " is the character)");
            return node(Node::Kind::Empty);
        case '\\':
            return escape();
        default:
            ++at_;
            return literal(static_cast<unsigned char>(c));
        }
    }

    NodePtr escape()
    {
        ++at_;
        if (at_ >= text_.size()) {
            --at_;
            fail("a '\\' at the end of the pattern escapes nothing");
            return node(Node::Kind::Empty);
        }
        const char c = text_[at_++];
        if (const auto set = escapeClass(c)) {
            auto n = node(Node::Kind::Set);
            n->set = *set;
            return n;
        }
        switch (c) {
        case 'b':
            return node(Node::Kind::WordEdge);
        case 'B':
            return node(Node::Kind::NotWordEdge);
        case '<':
            return node(Node::Kind::WordStart);
        case '>':
            return node(Node::Kind::WordEnd);
        case 't':
            return literal('\t');
        default:
            break;
        }
        if (std::isalnum(static_cast<unsigned char>(c))) {
            at_ -= 2;
            fail(std::string("\\") + c + " is no escape this pattern knows");
            return node(Node::Kind::Empty);
        }
        return literal(static_cast<unsigned char>(c));
    }

    NodePtr bracket()
    {
        const std::size_t open = at_++;
        auto n = node(Node::Kind::Set);
        bool negated = false;
        if (at_ < text_.size() && text_[at_] == '^') {
            negated = true;
            ++at_;
        }
        bool first = true;
        // One member: a character (for ranges), or a whole class.
        auto member = [&](Set& out) -> std::optional<unsigned char> {
            const char c = text_[at_];
            if (c == '[' && at_ + 1 < text_.size() && text_[at_ + 1] == ':') {
                const auto close = text_.find(":]", at_ + 2);
                if (close == std::string_view::npos) {
                    fail("'[:' without its ':]'");
                    return std::nullopt;
                }
                const auto cls = posixClass(text_.substr(at_ + 2, close - at_ - 2));
                if (!cls) {
                    fail("[:" + std::string(text_.substr(at_ + 2, close - at_ - 2)) + ":] is no class");
                    return std::nullopt;
                }
                out |= *cls;
                at_ = close + 2;
                return std::nullopt;
            }
            if (c == '\\' && at_ + 1 < text_.size()) {
                const char e = text_[at_ + 1];
                if (const auto cls = escapeClass(e)) {
                    out |= *cls;
                    at_ += 2;
                    return std::nullopt;
                }
                at_ += 2;
                return static_cast<unsigned char>(e == 't' ? '\t' : e);
            }
            ++at_;
            return static_cast<unsigned char>(c);
        };
        while (error_.empty()) {
            if (at_ >= text_.size()) {
                at_ = open;
                fail("'[' without its ']'");
                break;
            }
            if (text_[at_] == ']' && !first) {
                ++at_;
                break;
            }
            first = false;
            const std::size_t memberAt = at_;
            const auto low = member(n->set);
            if (!low)
                continue;
            if (at_ + 1 < text_.size() && text_[at_] == '-' && text_[at_ + 1] != ']') {
                ++at_;
                Set ignored;
                const auto high = member(ignored);
                if (!high) {
                    fail("a range must end in a character");
                    break;
                }
                if (*high < *low) {
                    at_ = memberAt;
                    fail("a range must not run backwards");
                    break;
                }
                for (int c = *low; c <= *high; ++c)
                    n->set.set(std::size_t(c));
            } else {
                n->set.set(*low);
            }
        }
        if (negated)
            n->set.flip();
        return n;
    }

    // ---- the program ----------------------------------------------------

    int here() const { return int(out_.program_.size()); }
    int add(Op op, int x = 0, int y = 0)
    {
        out_.program_.push_back({ op, x, y });
        return here() - 1;
    }

    void emit(const Node& n)
    {
        if (out_.program_.size() > kMostInstructions)
            return; // reported by the caller
        switch (n.kind) {
        case Node::Kind::Empty:
            return;
        case Node::Kind::Set: {
            Set set = n.set;
            if (ignoreCase_) {
                for (int c = 'A'; c <= 'Z'; ++c) {
                    if (set.test(std::size_t(c)) || set.test(std::size_t(c + 32))) {
                        set.set(std::size_t(c));
                        set.set(std::size_t(c + 32));
                    }
                }
            }
            out_.sets_.push_back(set);
            add(Op::Set, int(out_.sets_.size()) - 1);
            return;
        }
        case Node::Kind::LineStart:
            add(Op::LineStart);
            return;
        case Node::Kind::LineEnd:
            add(Op::LineEnd);
            return;
        case Node::Kind::WordEdge:
            add(Op::WordEdge);
            return;
        case Node::Kind::NotWordEdge:
            add(Op::NotWordEdge);
            return;
        case Node::Kind::WordStart:
            add(Op::WordStart);
            return;
        case Node::Kind::WordEnd:
            add(Op::WordEnd);
            return;
        case Node::Kind::Concat:
            for (const auto& p : n.parts)
                emit(*p);
            return;
        case Node::Kind::Either: {
            std::vector<int> jumps;
            for (std::size_t i = 0; i < n.parts.size(); ++i) {
                if (i + 1 < n.parts.size()) {
                    const int split = add(Op::Split, here() + 1, 0);
                    emit(*n.parts[i]);
                    jumps.push_back(add(Op::Jump));
                    out_.program_[std::size_t(split)].y = here();
                } else {
                    emit(*n.parts[i]);
                }
            }
            for (const int j : jumps)
                out_.program_[std::size_t(j)].x = here();
            return;
        }
        case Node::Kind::Repeat: {
            const Node& body = *n.parts.front();
            for (int i = 0; i < n.least; ++i)
                emit(body);
            if (n.most < 0) {
                const int split = add(Op::Split, here() + 1, 0);
                emit(body);
                add(Op::Jump, split);
                out_.program_[std::size_t(split)].y = here();
                return;
            }
            std::vector<int> splits;
            for (int i = n.least; i < n.most; ++i) {
                splits.push_back(add(Op::Split, here() + 1, 0));
                emit(body);
            }
            for (const int s : splits)
                out_.program_[std::size_t(s)].y = here();
            return;
        }
        }
    }

    std::string_view text_;
    bool ignoreCase_;
    std::size_t at_ = 0;
    std::string error_;
    std::size_t errorAt_ = std::string::npos;
    LinePattern out_;
};

std::optional<LinePattern> LinePattern::Compile(std::string_view pattern, std::string& why)
{
    const bool ignoreCase = pattern.substr(0, 4) == "(?i)";
    const std::size_t offset = ignoreCase ? 4 : 0;
    return PatternCompiler(pattern.substr(offset), ignoreCase).compile(why, offset);
}

bool LinePattern::search(std::string_view line) const
{
    using Op = Instruction::Op;
    const std::size_t size = program_.size();
    // The threads at this position and the next, each instruction once.
    std::vector<int> current, next, stack;
    std::vector<std::size_t> seenAt(size, std::size_t(-1));
    current.reserve(size);
    next.reserve(size);
    const auto word
        = [&](std::size_t i) { return i < line.size() && isWordByte(static_cast<unsigned char>(line[i])); };

    // Follows the steps that take no character from pc at position i; the
    // instructions that take one wait in `into`. True once Match is reached.
    auto add = [&](std::vector<int>& into, int pc, std::size_t i, std::size_t stamp) {
        stack.assign(1, pc);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            if (seenAt[std::size_t(p)] == stamp)
                continue;
            seenAt[std::size_t(p)] = stamp;
            const Instruction& in = program_[std::size_t(p)];
            const bool before = i > 0 && word(i - 1), after = word(i);
            switch (in.op) {
            case Op::Match:
                return true;
            case Op::Jump:
                stack.push_back(in.x);
                break;
            case Op::Split:
                stack.push_back(in.y);
                stack.push_back(in.x);
                break;
            case Op::LineStart:
                if (i == 0)
                    stack.push_back(p + 1);
                break;
            case Op::LineEnd:
                if (i == line.size())
                    stack.push_back(p + 1);
                break;
            case Op::WordEdge:
                if (before != after)
                    stack.push_back(p + 1);
                break;
            case Op::NotWordEdge:
                if (before == after)
                    stack.push_back(p + 1);
                break;
            case Op::WordStart:
                if (!before && after)
                    stack.push_back(p + 1);
                break;
            case Op::WordEnd:
                if (before && !after)
                    stack.push_back(p + 1);
                break;
            case Op::Set:
                into.push_back(p);
                break;
            }
        }
        return false;
    };

    for (std::size_t i = 0; i <= line.size(); ++i) {
        // A match may begin at every position.
        if (add(current, 0, i, i))
            return true;
        if (i == line.size())
            break;
        next.clear();
        const auto c = static_cast<unsigned char>(line[i]);
        for (const int p : current) {
            const Instruction& in = program_[std::size_t(p)];
            if (sets_[std::size_t(in.x)].test(c) && add(next, p + 1, i + 1, i + 1))
                return true;
        }
        current.swap(next);
    }
    return false;
}

} // namespace pellomar::cli
