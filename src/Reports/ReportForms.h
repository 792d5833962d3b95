#pragma once
// The report windows the program's menu items and table registry open by class name.

namespace reports {

// Makes every report window class of this library findable through the window class register;
// called once by the program before the register is filled.
void HoldFormClasses();

}  // namespace reports
