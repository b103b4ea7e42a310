// --junit: the run as a JUnit XML test report, which CI systems show as test
// results: one testsuite for the run, one testcase per unit. Built from the
// same unit records as the JSON report.
#pragma once

#include "cli/RunReport.h"

#include <string>

namespace pellomar::cli {

std::string JUnitXml(const RunReport& report);

// Written as the JSON report is (whole or not at all); empty on success,
// else why not.
std::string WriteJUnitFile(const std::string& path, const RunReport& report);

} // namespace pellomar::cli
