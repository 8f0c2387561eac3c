#include "platform/AsioMainQueue.h"

#include <boost/asio/post.hpp>

namespace quindle {

AsioMainQueue::AsioMainQueue() : work_(boost::asio::make_work_guard(context_)) {}

void AsioMainQueue::post(std::function<void()> fn) {
    boost::asio::post(context_, std::move(fn));
}

void AsioMainQueue::run() {
    context_.run();
}

std::size_t AsioMainQueue::poll() {
    if (context_.stopped()) {
        context_.restart();
    }
    return context_.poll();
}

void AsioMainQueue::stop() {
    work_.reset();
    context_.stop();
}

}  // namespace quindle
