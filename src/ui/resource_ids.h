// The numbers of the Windows program's resources, controls and commands, shared by the
// resource script (Korvane.rc) and the window code. Only plain #defines, so windres reads it.
#pragma once

// Resources.
#define IDD_MAIN 101
#define IDD_SAVE_TEMPLATE 102
#define IDI_KORVANE 103
#define IDM_POPUP 104
#define IDD_ABOUT 500

// Main window controls.
#define IDC_LOG_ALL 1000
#define IDC_LOG_HEADER 1001
#define IDC_LOG_PROGRESS 1002
#define IDC_LOG_ERROR 1003
#define IDC_LOG_APIERROR 1004
#define IDC_URI_FIELD 1005
#define IDC_STATUS_FIELD 1006
#define IDC_WATCH_CLIPBOARD 1007
#define IDC_LIST 3000

// Commands (buttons and popup menu items).
#define IDC_START 1
#define IDC_STOP 2
#define IDC_UP 2000
#define IDC_DOWN 2001
#define IDC_DELETE 2002
#define IDC_IGNORE 2003
#define IDC_VIEW_LOG 2004
#define IDC_MOVE_TO_DROP 5000
#define IDC_TOP 5001
#define IDC_BOTTOM 5002
#define IDC_ABOUT 40000
#define IDC_OPEN 40005

// Save-as dialog template (102), placed below the system save dialog's own controls.
#define IDC_SAVE_ALL 10000
#define IDC_CANCEL_ALL 10001
#define IDC_SAVE_URI 10002
#define IDC_SAVE_RENAME 10003
#define IDC_SAVE_REFERER 4000
#define IDC_SAVE_ATTACH 4001
#define IDC_SAVE_RECENT 4002

// About box.
#define IDC_ABOUT_ICON 9010
#define IDC_ABOUT_VERSION 9011
#define IDC_ABOUT_NOTICE 9012

// Version of the program (the about box and the version resource).
#define KORVANE_VERSION_TEXT "2.00"
#define KORVANE_VERSION_NUMBERS 2, 0, 0, 0
