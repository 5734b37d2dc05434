// The texts the back end's sources can put in front of a user: every string
// literal that reads as words (a space among letters), or that stands where
// a status or an error is made (error(, fail(, show(, Show{, a status
// assignment, a text constant, a code returned), with neighbouring literals
// joined as the compiler joins them. Comments are skipped.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace docs_test {

// Text → the first file it was found in, for every .cpp and .hpp under `root`.
std::map<std::string, std::string> source_texts(const std::filesystem::path& root);

}  // namespace docs_test
