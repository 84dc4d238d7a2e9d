// Checks of option values, for the argument parser: each takes the text as given and answers an
// empty string, or one line that names the value and what is allowed (the parser puts the
// option's name in front).
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace orva::tool {

// A finite number from low to high; lowOpen / highOpen leave the bound itself out.
CLI::Validator numberIn(double low, double high, bool lowOpen = false, bool highOpen = false);
// A whole number from low to high.
CLI::Validator wholeNumberIn(long long low, long long high);
// Two whole numbers "AxB", A from lowA to highA and B from lowB to highB; what names the pair
// ("WIDTHxHEIGHT") and example shows one ("320x240").
CLI::Validator pairIn(long long lowA, long long highA, long long lowB, long long highB, const std::string& what,
                      const std::string& example);

// "AxB" split into its two whole numbers; false when the text is not one.
bool splitPair(const std::string& text, long long& a, long long& b);

}  // namespace orva::tool
