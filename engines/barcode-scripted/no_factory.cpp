// An engine library without the CreateBarcodeReader factory, for the bridge's tests.
#ifdef _WIN32
#define NO_FACTORY_API __declspec(dllexport)
#else
#define NO_FACTORY_API __attribute__((visibility("default")))
#endif

extern "C" NO_FACTORY_API int NoFactoryHere(void) { return 0; }
