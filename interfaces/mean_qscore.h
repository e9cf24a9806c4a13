// The mean quality of a read from its quality string: qualities are turned into error
// probabilities, averaged, and the average turned back into a quality. Pure; safe from any thread.
#pragma once

#include <string>

namespace interfaces {

// With quality q = ((c - 33) - shift) / scale for each character c (an unsigned byte), the
// quality of the mean of 10^(-q/10), scaled back (times scale plus shift) and clamped to 1..90.
// An empty string, or a result of 1 or less or NaN, gives 1; 90 or more gives 90.
float mean_qscore(const std::string& qstring, float shift, float scale);

}  // namespace interfaces
