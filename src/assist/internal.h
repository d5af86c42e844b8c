// The assistant's inner steps, named for their tests. Pure and thread-safe.
#ifndef BRM_ASSIST_INTERNAL_H_
#define BRM_ASSIST_INTERNAL_H_

#include <string>
#include <string_view>
#include <vector>

namespace brm::assist::internal {

// The words of the question (the query tokenizer's) that are at least 3
// bytes long and no stop word, each once, in order of first appearance.
std::vector<std::string> ContentWords(std::string_view question);

// word without the first of "ing", "ed", "es", "s" that it ends with while
// at least 4 bytes would remain; otherwise word itself.
std::string Stem(std::string_view word);

// The cosine similarity over the first min(|a|, |b|) components, in double
// precision; 0 when either vector is all zeros there.
double Cosine(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace brm::assist::internal

#endif  // BRM_ASSIST_INTERNAL_H_
