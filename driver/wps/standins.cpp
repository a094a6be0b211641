// Stand-ins of the WPS layer until it is built: each traces and starts nothing. None remain.
