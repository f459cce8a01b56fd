#include "updater/app.h"

wxIMPLEMENT_APP(MyApp);
