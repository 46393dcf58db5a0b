#pragma once
// The record that panel-sim --record writes, checked against the package that was
// sent: text blocks as their records one a line, binary blocks byte for byte. For
// the end-to-end tests.

#include <string>
#include <vector>

namespace panelsim {

// One line per block that is missing or differs; empty when every block of the
// package arrived as it stands there.
std::vector<std::string> RecordDifferences(const std::string& packagePath,
                                           const std::string& recordFolder);

}  // namespace panelsim
