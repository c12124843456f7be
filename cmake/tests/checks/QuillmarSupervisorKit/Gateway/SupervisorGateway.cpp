// An empty function that gives this source one definition to hold.
void supervisorGatewayFixture() {}
