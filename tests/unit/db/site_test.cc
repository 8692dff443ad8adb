// The site's threads come from the pool's count: CATALIST_THREADS=0 or 1
// writes the site in one thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "db/site/site.h"

namespace catadb {
namespace {

// Sets CATALIST_THREADS for one case and puts back what was there.
class threadsenv {
public:
    explicit threadsenv(const char* v) {
        if (const char* old = std::getenv("CATALIST_THREADS")) was = old;
        ::setenv("CATALIST_THREADS", v, 1);
    }
    ~threadsenv() {
        if (was) {
            ::setenv("CATALIST_THREADS", was->c_str(), 1);
        } else {
            ::unsetenv("CATALIST_THREADS");
        }
    }
    threadsenv(const threadsenv&) = delete;
    threadsenv& operator=(const threadsenv&) = delete;

private:
    std::optional<std::string> was;
};

TEST(sitethreads, followthepool) {
    struct row {
        const char* threads;
        unsigned want;  // page writers and the thread in order; 0: none
    };
    const row rows[] = {
        {"0", 0}, {"1", 0}, {"2", 2}, {"3", 2}, {"4", 3}, {"8", 5}, {"64", 5},
    };
    for (const row& r : rows) {
        threadsenv env(r.threads);
        EXPECT_EQ(sitethreads(), r.want) << "CATALIST_THREADS=" << r.threads;
    }
}

}  // namespace
}  // namespace catadb
