/*
 * Holds a number and a list for an analyzer's callers; setters replace the old value unchecked and
 * return 1.
 */
#include "accanalyzer.h"

#include <utility>

ACCAnalyzer::ACCAnalyzer() = default;
ACCAnalyzer::~ACCAnalyzer() = default;

int ACCAnalyzer::setParam(int value) {
    param = value;
    return 1;
}

int ACCAnalyzer::getParam() {
    return param;
}

int ACCAnalyzer::setParamList(std::vector<int> list) {
    paramList = std::move(list);
    return 1;
}

std::vector<int> ACCAnalyzer::getParamList() {
    return paramList;
}
