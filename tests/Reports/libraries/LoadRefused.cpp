// A library the loader refuses after code of its dependency has run: it needs a function that
// nothing defines.

extern "C" int RefusedHelperValue();
extern "C" int DefinedByNoLibraryAtAll();

extern "C" __attribute__((visibility("default"))) void BuildLossReport(void*, void*, double*) {
  (void)(RefusedHelperValue() + DefinedByNoLibraryAtAll());
}
