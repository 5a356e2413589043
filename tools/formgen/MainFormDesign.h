// The main window as the designer lays it out: every setting its stored definition carries.
#pragma once

#include "app/MainForm.h"

// Creates Form's components (the form must be in design mode) and sets every stored setting of
// the form and its components. One block per component, in creation order.
void BuildMainFormDefinition(TForm_Main& Form);
