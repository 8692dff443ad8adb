// Test support: the header check, then num under a fault (numturn.h).
#include "support/numturn.h"

#include <gtest/gtest.h>

#include "base/runwide.h"
#include "check/check.h"
#include "num/numint.h"
#include "support/testsrc.h"

namespace catalist {

numresult numunder(const std::string& dir, const std::string& name, std::int16_t vol, std::int16_t seq, int k,
                   int err) {
    numresult r;
    startcapture();
    EXPECT_EQ(0, dopen(srcfile, dir + name));
    EXPECT_EQ(-1, scanheader());
    stopcapture();
    startcapture();
    faultreset(k);
    faulterr = err;
    try {
        num(name, vol, seq, dir + name);
    } catch (const runend& e) {
        r.ended = true;
        EXPECT_EQ(255, e.status);
    }
    r.ops = faultcount;
    faultreset(0);
    dclose(srcfile);  // what the run's end would close after a report
    r.out = stopcapture();
    r.err = capturedreports();
    return r;
}

}  // namespace catalist
