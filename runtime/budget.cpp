// The budget of work for untrusted code.
#include "runtime/budget.h"

namespace zav::budget {

u64 left = 0;
void (*spent)() = nullptr;
u64 charged = 0;

void set(u64 units, void (*on_spent)()) {
    left = units ? units : 1;
    spent = on_spent;
    charged = 0;
}

void run_out() {
    left = 1;
    spent();
}

void charge_set(u64 bytes) {
    u64 units = 1 + (bytes >> 10);
    units = units < left ? units : left - 1;
    left -= units;
    charged += units;
}

}  // namespace zav::budget
