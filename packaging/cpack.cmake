# Read by cpack before it packages a build. A build with catadb's test hooks
# (an environment variable that makes a file vanish in the middle of a scan)
# is for the tests only, and is never packaged.
if(CPACK_CATALIST_TESTHOOKS)
  message(FATAL_ERROR "this build has catadb's test hooks, which a package must not ship: "
    "package a build configured with -DBUILD_TESTING=OFF")
endif()
