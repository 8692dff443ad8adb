x
y