/* What an external report library may export, and how the program calls it. The library is loaded
 * from the reports folder for one call and unloaded after it. Every call first hands the library
 * the program's main data module through "SetDataModule" (when exported), then calls the settings
 * function or the report function named by the report's entry, exactly as spelt there. Nothing is
 * returned. The handles are the program's own objects, opaque to the library: it keeps them only
 * for the duration of the call. The report id is the address of a double the program owns. */
#ifndef VESK_REPORTS_EXTERNAL_REPORT_H
#define VESK_REPORTS_EXTERNAL_REPORT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskDataModule VeskDataModule;
typedef struct VeskDynoformsStore VeskDynoformsStore;
typedef struct VeskReportsStore VeskReportsStore;

#define VESK_SET_DATA_MODULE "SetDataModule"

typedef void (*VeskSetDataModuleFunction)(VeskDataModule* dataModule);
typedef void (*VeskReportSettingsFunction)(VeskDynoformsStore* dynoforms, double* reportId);
typedef void (*VeskReportFunction)(VeskDynoformsStore* dynoforms, VeskReportsStore* reports, double* reportId);

#ifdef __cplusplus
}
#endif

#endif
