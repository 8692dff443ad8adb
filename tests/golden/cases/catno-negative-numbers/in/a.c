/* HEADER: ZEB-5.-4; */
