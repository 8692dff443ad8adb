x
yz
