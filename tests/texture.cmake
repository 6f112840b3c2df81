# The texture library against the recording fake GL, which also hands out its entry
# points through glXGetProcAddressARB.
unit_test(texture_test SOURCES texture/texture_test.cpp LIBS texture image fakegl)
