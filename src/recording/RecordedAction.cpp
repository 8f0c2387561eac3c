#include "recording/RecordedAction.h"

namespace quindle {

boost::json::object recordedActionJson(const std::string& script) {
    return boost::json::object{
        {"name", "Recorded Action"}, {"icon", "record.circle"}, {"color", "#FF3B30"},
        {"type", "applescript"},     {"script", script},
    };
}

}  // namespace quindle
