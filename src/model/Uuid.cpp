#include "model/Uuid.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>
#include <mutex>

namespace quindle {

std::string newUuidString() {
    // random_generator is not thread-safe; one shared instance behind a lock is cheap enough.
    static std::mutex mutex;
    static boost::uuids::random_generator generator;
    boost::uuids::uuid id;
    {
        std::lock_guard lock(mutex);
        id = generator();
    }
    std::string text = boost::uuids::to_string(id);
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace quindle
