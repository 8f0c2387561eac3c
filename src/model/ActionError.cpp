#include "model/ActionError.h"

#include "model/ActionType.h"

namespace quindle {

ActionError::ActionError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
    switch (kind_) {
        case Kind::executionFailed:
            description_ = "Execution failed: " + message_;
            break;
        case Kind::scriptNotFound:
            description_ = "Script not found";
            break;
        case Kind::commandNotFound:
            description_ = "Command not found";
            break;
        case Kind::needsNewerVersion:
            description_ = kNeedsNewerVersion;
            break;
    }
}

}  // namespace quindle
