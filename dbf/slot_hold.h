// Holds an opened slot's image locked for the rest of a query: the one
// dbf_unlock that every query owes after a successful dbf_open.
#pragma once

#include "dbf/dbf.h"

namespace torvel {

class slot_hold {
public:
    explicit slot_hold(std::int16_t slot) : slot_(slot) {}
    ~slot_hold() { dbf_unlock(slot_); }
    slot_hold(const slot_hold &) = delete;
    slot_hold &operator=(const slot_hold &) = delete;

private:
    std::int16_t slot_;
};

} // namespace torvel
