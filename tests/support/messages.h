// Message capture for tests: while a message_log lives, every message of the
// library is recorded in it instead of going to standard error.
#pragma once

#include <string>
#include <vector>

namespace torvel::test {

struct message {
    std::string caption;
    std::string text;
    bool operator==(const message &) const = default;
};

class message_log {
public:
    message_log();
    ~message_log();
    message_log(const message_log &) = delete;
    message_log &operator=(const message_log &) = delete;

    const std::vector<message> &all() const { return messages_; }
    std::vector<std::string> texts() const;
    std::size_t size() const { return messages_.size(); }
    bool empty() const { return messages_.empty(); }
    void clear() { messages_.clear(); }

private:
    static void record(void *context, const char *caption, const char *text);
    std::vector<message> messages_;
};

} // namespace torvel::test
