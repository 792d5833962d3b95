#pragma once
// The administration windows the program's menu items and table registry open by class name.

namespace admin {

// Makes every administration window class of this library findable through the window class
// register; called once by the program before the register is filled.
void HoldFormClasses();

}  // namespace admin
