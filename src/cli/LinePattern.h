// The patterns of --fail-on: extended regular expressions as grep -E reads
// them, matched anywhere in one line of what the unit sends.
//
//   ^ $            the line's start and end
//   .              any character
//   [abc] [^a-z]   a character of the set, or not; [[:digit:]] and the other
//                  POSIX classes; inside, a backslash takes the next
//                  character as it is (\] \\ \-) or names a class (\d \s \w)
//   * + ? {n} {n,} {n,m}    repeats (m at most 1000)
//   a|b  ( )       either, and grouping
//   \d \w \s       a digit, a word character, white space (\D \W \S: not)
//   \b \B \< \>    a word's edge, not one, a word's start and end
//   \. \* \\ ...   a character that is otherwise special, as it is
//   (?i)           at the very start: letter case does not count
//
// The matcher runs every alternative side by side over the line (a Pike
// machine): its time grows with the line's length times the pattern's size,
// whatever the line holds, and it needs no stack of the line's depth. What a
// unit sends can never stall a run here, as a backtracking matcher's
// exponential cases (or std::regex's recursion on a long line) could.
#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::cli {

class LinePattern {
public:
    // The compiled pattern, or nothing and why not (the message names the
    // place in the pattern).
    static std::optional<LinePattern> Compile(std::string_view pattern, std::string& why);

    // Whether the pattern matches somewhere in line.
    bool search(std::string_view line) const;

private:
    struct Instruction {
        enum class Op {
            Set,
            Split,
            Jump,
            Match,
            LineStart,
            LineEnd,
            WordEdge,
            NotWordEdge,
            WordStart,
            WordEnd
        };
        Op op = Op::Match;
        int x = 0; // Set: the set; Split, Jump: the next instruction
        int y = 0; // Split: the other one
    };
    friend class PatternCompiler;

    std::vector<Instruction> program_;
    std::vector<std::bitset<256>> sets_;
};

} // namespace pellomar::cli
