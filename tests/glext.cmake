# Extension layer and the recording fake GL it is tested with.
unit_test(glext_test
  SOURCES glext/extensions_test.cpp glext/fake_gl_test.cpp
  LIBS glext fakegl)
