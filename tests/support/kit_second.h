// The download kit's second made shorter for one test (httpkit/seams.h): a
// network that is gone or silent for a while is then played in a fraction of
// the time, every wait of the kit shortened alike.
#pragma once
#include "httpkit/seams.h"

namespace zm_test {

class kit_second {
public:
    explicit kit_second(unsigned ms) : previous_(httpkit::seams::set_second(ms)) {}
    ~kit_second() { httpkit::seams::set_second(previous_); }
    kit_second(const kit_second&) = delete;
    kit_second& operator=(const kit_second&) = delete;

private:
    unsigned previous_;
};

}  // namespace zm_test
