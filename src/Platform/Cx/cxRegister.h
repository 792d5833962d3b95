#pragma once
// Registers the component classes of the grid, tree list, bar and style units (and the windowless
// components of the application shell) for creation by class name.

void RegisterCxClasses();
