// Stand-ins of the SoftAP layer until it is built: each traces and changes nothing. None is left.
