// Seeded mutations of a valid input: bit flips, boundary bytes, cuts, repeats, insertions of structural
// characters and long runs. The same seed gives the same sequence, so a failing round can be replayed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : random_(seed) {}

    std::string Mutate(const std::string& seed, const std::vector<std::string>& tokens) {
        std::string text = seed;
        const int steps = 1 + Below(4);
        for (int i = 0; i < steps; ++i) Step(text, tokens);
        return text;
    }

private:
    int Below(int limit) { return limit <= 0 ? 0 : static_cast<int>(random_() % static_cast<unsigned>(limit)); }
    std::size_t At(const std::string& text) {
        return text.empty() ? 0 : static_cast<std::size_t>(Below(static_cast<int>(text.size())));
    }

    void Step(std::string& text, const std::vector<std::string>& tokens) {
        static const char kBoundary[] = {'\0', '\x7f', '\x80', '\xff', '\r', '\n', '"', '\\', '%',
                                         '[',  ']',    '=',    ':',    '{',  '}',  ',', '|',  ';'};
        switch (Below(9)) {
            case 0:  // flip one bit
                if (!text.empty()) text[At(text)] ^= static_cast<char>(1u << Below(8));
                break;
            case 1:  // a boundary byte in place of another
                if (!text.empty()) text[At(text)] = kBoundary[Below(sizeof kBoundary)];
                break;
            case 2:  // cut the end off
                text.resize(At(text));
                break;
            case 3: {  // remove a stretch
                const std::size_t at = At(text);
                text.erase(at, static_cast<std::size_t>(Below(64)));
                break;
            }
            case 4: {  // repeat a stretch
                const std::size_t at = At(text);
                const std::string piece = text.substr(at, static_cast<std::size_t>(Below(128)));
                text.insert(at, piece);
                break;
            }
            case 5:  // a structural token of the format
                if (!tokens.empty())
                    text.insert(At(text), tokens[static_cast<std::size_t>(Below(static_cast<int>(tokens.size())))]);
                break;
            case 6:  // a long run, past the sizes of fixed fields
                text.insert(At(text), std::string(static_cast<std::size_t>(200 + Below(5000)),
                                                  static_cast<char>('A' + Below(26))));
                break;
            case 7:  // digits that overflow
                text.insert(At(text), Below(2) != 0 ? "4294967296" : "-99999999999999999999");
                break;
            default:  // random bytes
                for (int n = Below(16); n >= 0; --n) text.insert(At(text), 1, static_cast<char>(random_() & 0xff));
                break;
        }
    }

    std::mt19937 random_;
};
