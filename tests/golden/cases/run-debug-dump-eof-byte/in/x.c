x
yz
