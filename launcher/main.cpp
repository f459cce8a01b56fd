/*
 * Supplies the program's entry point, which creates and runs MyApp.
 */
#include "launcher/app.h"

wxIMPLEMENT_APP(MyApp);
