// Stands in for the look-back data while this build has none.
#include "lookback/moments.h"

std::unique_ptr<MOMENTS> OpenMoments(const std::u16string&, std::string& error) {
    error = "this build cannot show recordings";
    return nullptr;
}
