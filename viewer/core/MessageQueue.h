#pragma once
// Message boxes waiting to be shown, oldest first. The panel shows the
// front one as a modal dialog with a single "OK" button.
#include <deque>
#include <string>

namespace viewer {

struct Message {
    enum class Kind { Information, Warning };
    Kind kind;
    std::string title;
    std::string text;
};

class MessageQueue {
public:
    void post(Message message) { messages_.push_back(std::move(message)); }
    bool empty() const { return messages_.empty(); }
    const Message& front() const { return messages_.front(); }
    void dismiss() { if (!messages_.empty()) messages_.pop_front(); }
    size_t size() const { return messages_.size(); }

private:
    std::deque<Message> messages_;
};

inline constexpr const char* kOpenErrorText =
    "Can not open file/stream.\n\n1) Check url is valid.\n2) Check stream not expired.";

} // namespace viewer
